One pass: each display pixel takes the screen's colour at its place.
<vertex>
attribute vec2 a_vertex_coordinate;
attribute vec2 a_texture_coordinate;
varying vec2 v_texture_coordinate;
void main() {
  gl_Position = vec4(a_vertex_coordinate.xy, 0.0, 1.0);
  v_texture_coordinate = a_texture_coordinate;
}
</vertex>
<fragment>
varying vec2 v_texture_coordinate;
uniform sampler2D u_texture;
void main() {
  gl_FragColor = vec4(texture2D(u_texture, v_texture_coordinate).rgb, 1.0);
}
</fragment>
