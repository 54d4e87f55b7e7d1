// A private X server for tests that need a display: Xvfb started with
// -displayfd (it picks a free display number itself), waited for until it
// accepts a connection (at most a few minutes; failure() then says why),
// DISPLAY pointed at it, and the server stopped when the object goes away.
#ifndef XVFB_DISPLAY_H
#define XVFB_DISPLAY_H

#include <sys/types.h>

#include <ctime>

#include <string>

#include <gtest/gtest.h>

class xvfb_display {
 public:
  // Starts a server with one screen of width x height at 24 bits and sets
  // DISPLAY for this process and its children.
  xvfb_display(int width, int height);
  ~xvfb_display();
  bool running() const { return pid_ > 0 && !name_.empty(); }
  const std::string &name() const { return name_; }
  // Why the server could not be used, when it could not.
  const std::string &failure() const { return failure_; }

 private:
  void start(int width, int height);
  // True once a client connected; false when the server exited first or
  // took no connection in time.
  bool wait_for_connection();
  void stop();
  pid_t pid_ = -1;
  std::string name_;
  std::string failure_;
  timespec started_ = {};
};

// A private display for the whole test program, for tests that run the
// emulator itself (it needs a display to start). Register it with
// testing::AddGlobalTestEnvironment.
class xvfb_test_environment : public testing::Environment {
 public:
  xvfb_test_environment(int width, int height) : width_(width), height_(height) {}
  void SetUp() override;
  void TearDown() override;

 private:
  int width_, height_;
  xvfb_display *display_ = nullptr;
};

// The screen's pixel (x, y) as 0xRRGGBB, read from the root window.
struct xvfb_image {
  int width = 0;
  int height = 0;
  std::string pixels;  // RGB bytes, rows top to bottom
  unsigned pixel(int x, int y) const;
};
// Writes the image as an RGB PNG; false when it cannot.
bool xvfb_write_png(const xvfb_image &image, const std::string &path);
// Reads the whole screen of the current DISPLAY; false when it cannot.
bool xvfb_read_screen(xvfb_image *image);

#endif
