#include "xvfb_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Xvfb servers started at the same moment by tests running in parallel can
// pick the same display number; the loser exits without naming a display,
// so a start is tried again a few times. A server that named its display
// may still not take connections on a loaded machine: the program under
// test would then find "No available video device". The display is handed
// out only once a client has connected to it.
xvfb_display::xvfb_display(int width, int height) {
  for (int attempt = 0; attempt < 5 && name_.empty(); attempt++) {
    if (attempt) usleep(200000 * attempt);
    start(width, height);
    if (!name_.empty() && !wait_for_connection()) stop();
    // A server that hangs is not started again.
    if (failure_.find("seconds") != std::string::npos) break;
  }
  if (name_.empty()) return;
  failure_.clear();
  setenv("DISPLAY", name_.c_str(), 1);
  // Mesa's plain software renderer: llvmpipe's generated code samples
  // textures wrongly under qemu-arm (every lookup returns texel (0, 0) unless
  // the texture is drawn 1:1).
  setenv("GALLIUM_DRIVER", "softpipe", 0);
}

namespace {

// Far beyond what a server needs on a machine loaded many times over, and
// well inside the tests' own time limit (600 seconds).
constexpr int xvfb_wait_seconds = 240;

double seconds_since(const timespec &start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

}  // namespace

void xvfb_display::start(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return;
  clock_gettime(CLOCK_MONOTONIC, &started_);
  pid_ = fork();
  if (pid_ == 0) {
    // A test process that dies (a watchdog alarm, a crash) takes its
    // server with it instead of leaving it running.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    freopen("/dev/null", "w", stderr);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
           "-nolisten", "tcp", "-noreset", (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  // The server writes its number and the newline apart, and ends with
  // "Cannot write display number" when the newline finds the pipe closed:
  // the pipe is read up to the newline before it is closed.
  char buffer[32];
  ssize_t got = 0;
  int waited = 1;
  while (waited > 0 && memchr(buffer, '\n', (size_t)got) == nullptr &&
         got < (ssize_t)sizeof(buffer) - 1) {
    int left = xvfb_wait_seconds * 1000 - (int)(seconds_since(started_) * 1000);
    struct pollfd ready = {fds[0], POLLIN, 0};
    waited = left > 0 ? poll(&ready, 1, left) : 0;
    ssize_t more = waited > 0 ? read(fds[0], buffer + got, sizeof(buffer) - 1 - got) : 0;
    if (more <= 0) break;
    got += more;
  }
  close(fds[0]);
  if (got <= 0) {
    if (waited == 0) {
      failure_ = "Xvfb named no display in " + std::to_string(xvfb_wait_seconds) + " seconds";
      kill(pid_, SIGTERM);
    } else {
      failure_ = "Xvfb exited before it named a display";
    }
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return;
  }
  buffer[got] = '\0';
  name_ = ":" + std::to_string(atoi(buffer));
}

// Connects until the server answers, as long as it runs, for at most
// xvfb_wait_seconds from its start.
bool xvfb_display::wait_for_connection() {
  for (;;) {
    Display *display = XOpenDisplay(name_.c_str());
    if (display != nullptr) {
      XCloseDisplay(display);
      return true;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      failure_ = "Xvfb " + name_ + " exited before it took a connection";
      pid_ = -1;
      return false;
    }
    if (seconds_since(started_) > xvfb_wait_seconds) {
      failure_ = "Xvfb " + name_ + " took no connection in " +
                 std::to_string(xvfb_wait_seconds) + " seconds";
      return false;
    }
    usleep(100000);
  }
}

void xvfb_display::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  name_.clear();
}

xvfb_display::~xvfb_display() { stop(); }

unsigned xvfb_image::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFF;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(pixels.data()) +
                           (static_cast<size_t>(y) * width + x) * 3;
  return p[0] << 16 | p[1] << 8 | p[2];
}

bool xvfb_read_screen(xvfb_image *image) {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage *x_image =
      XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (x_image == nullptr) {
    XCloseDisplay(display);
    return false;
  }
  image->width = attributes.width;
  image->height = attributes.height;
  image->pixels.assign(static_cast<size_t>(image->width) * image->height * 3, '\0');
  for (int y = 0; y < image->height; y++) {
    for (int x = 0; x < image->width; x++) {
      unsigned long value = XGetPixel(x_image, x, y);
      char *p = &image->pixels[(static_cast<size_t>(y) * image->width + x) * 3];
      p[0] = (char)((value & x_image->red_mask) >> 16);
      p[1] = (char)((value & x_image->green_mask) >> 8);
      p[2] = (char)(value & x_image->blue_mask);
    }
  }
  XDestroyImage(x_image);
  XCloseDisplay(display);
  return true;
}

void xvfb_test_environment::SetUp() {
  display_ = new xvfb_display(width_, height_);
  ASSERT_TRUE(display_->running()) << "No private display: " << display_->failure();
}

void xvfb_test_environment::TearDown() {
  delete display_;
  display_ = nullptr;
}

bool xvfb_write_png(const xvfb_image &image, const std::string &path) {
  FILE *file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; y++)
    png_write_row(png, reinterpret_cast<png_const_bytep>(image.pixels.data()) +
                           static_cast<size_t>(y) * image.width * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  fclose(file);
  return true;
}
