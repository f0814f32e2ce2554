// The reference decode of a movie fixture through libtheora's own th_
// interface, and the conversion formulas written out again, for byte-for-
// byte comparison with the engine's player.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

namespace VnMovieTest {

struct OraclePicture {
    int yWidth = 0, yHeight = 0, cWidth = 0, cHeight = 0;
    std::vector<uint8_t> y, cb, cr; // tightly packed rows, top first
    uint8_t Y(int x, int r) const { return y[(size_t)r * yWidth + x]; }
    uint8_t Cb(int x, int r) const { return cb[(size_t)r * cWidth + x]; }
    uint8_t Cr(int x, int r) const { return cr[(size_t)r * cWidth + x]; }
};

// Every frame of the file's Theora stream, in order; empty when the file
// cannot be read.
std::vector<OraclePicture> DecodeWithOracle(const std::string &path);

// B, G, R, 255 per pixel, rows of width x 4 bytes: the integer formula for
// 4:2:0 pictures, the float formula with chroma at its own place otherwise.
std::vector<uint8_t> ConvertWithOracle(const OraclePicture &picture);
// One pixel by the integer formula and by the float formula.
void OracleFixed(int y, int cb, int cr, uint8_t bgr[3]);
void OracleFloat(int y, int cb, int cr, uint8_t bgr[3]);

} // namespace VnMovieTest
