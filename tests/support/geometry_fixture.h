// A geometry engine bound to the machine record, freshly reset, with the
// per-game switches off; helpers that feed it commands the ways the ARM9
// does (direct ports, GXFIFO words, a DMA run).
#ifndef GEOMETRY_FIXTURE_H
#define GEOMETRY_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "geometry.h"

class GeometryFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  geometry_struct *geometry();
  // One store to the direct command port of `command` (the value is its
  // parameter, or ignored for commands without one).
  void port(u32 command, u32 value = 0);
  // A command with all its parameters through its port.
  void command(u32 command, std::vector<u32> parameters = {});
  void fifo(u32 word);
  void dma(std::vector<u32> words);
  u32 queued_bytes();
  u32 queued_parameters();
  u32 page_vertexes();
  u32 page_polygons();
  // The identity in every matrix mode (reset leaves the matrices zero).
  void identity_matrices();
};

#endif
