// Reference matrices for the frame-matrix and pose tests, in double from
// the textbook formulas, and the fixture that fills the sine table.
#pragma once

#include "VnModelBuilder.h"
#include "model/VnModelInternal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace VnModelTest {

struct Rows3 {
    double m[3][3];
};

inline Rows3 RotX(double c, double s) { return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}}; }
inline Rows3 RotY(double c, double s) { return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}}; }
inline Rows3 RotZ(double c, double s) { return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}}; }

inline Rows3 Mul(const Rows3 &a, const Rows3 &b)
{
    Rows3 out = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                out.m[i][j] += a.m[i][k] * b.m[k][j];
    return out;
}

// The rotation of an order from each axis's cosine and sine: the axis
// named first applies first.
inline Rows3 OrderRotation(int order, const double *c, const double *s)
{
    const Rows3 x = RotX(c[0], s[0]), y = RotY(c[1], s[1]), z = RotZ(c[2], s[2]);
    switch (order) {
    case 0: return Mul(z, Mul(y, x));
    case 1: return Mul(y, Mul(z, x));
    case 2: return Mul(x, Mul(z, y));
    case 3: return Mul(z, Mul(x, y));
    case 4: return Mul(y, Mul(x, z));
    default: return Mul(x, Mul(y, z));
    }
}

// Euler rows with the table's sine and cosine.
inline Rows3 TableEuler(int order, const float *angles)
{
    double c[3], s[3];
    for (int i = 0; i < 3; ++i) {
        float fs, fc;
        Vornel::TableSinCos(angles[i], &fs, &fc);
        c[i] = fc;
        s[i] = fs;
    }
    return OrderRotation(order, c, s);
}

inline Rows3 DirectRows(const float *q)
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    return {{{1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * z * w, 2 * x * z + 2 * y * w},
             {2 * x * y + 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * x * w},
             {2 * x * z - 2 * y * w, 2 * y * z + 2 * x * w, 1 - 2 * x * x - 2 * y * y}}};
}

inline Rows3 ProductRows(const float *q)
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    return {{{w * w + x * x - y * y - z * z, 2 * x * y + 2 * z * w, 2 * x * z - 2 * y * w},
             {2 * x * y - 2 * z * w, w * w - x * x + y * y - z * z, 2 * y * z + 2 * x * w},
             {2 * x * z + 2 * y * w, 2 * y * z - 2 * x * w, w * w - x * x - y * y + z * z}}};
}

inline void ExpectRotation(const Rows3 &expected, const Vornel::Matrix3x4 &actual, double tolerance,
                           const char *what)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(expected.m[i][j], actual.m[i][j], tolerance) << what << " [" << i << "][" << j << "]";
}

inline void ExpectMatrix(const Vornel::Matrix3x4 &expected, const Vornel::Matrix3x4 &actual, double tolerance,
                         const char *what)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(expected.m[i][j], actual.m[i][j], tolerance) << what << " [" << i << "][" << j << "]";
}

// Element by element as floats (0.0 and -0.0 count as equal).
inline void ExpectSame(const Vornel::Matrix3x4 &expected, const Vornel::Matrix3x4 &actual, const std::string &what = "")
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(expected.m[i][j], actual.m[i][j]) << what << " [" << i << "][" << j << "]";
}

// a . b in double, rounded at the end.
inline Vornel::Matrix3x4 Compose(const Vornel::Matrix3x4 &a, const Vornel::Matrix3x4 &b)
{
    Vornel::Matrix3x4 out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = j == 3 ? a.m[i][3] : 0.0;
            for (int k = 0; k < 3; ++k)
                sum += (double)a.m[i][k] * b.m[k][j];
            out.m[i][j] = (float)sum;
        }
    return out;
}

inline Vornel::Matrix3x4 Identity3x4()
{
    Vornel::Matrix3x4 m = {};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
    return m;
}

// Pure model tests with the sine table filled and the system marked
// started (so that releases unbind animation slots).
class ModelMatrixTest : public ModelsReleasedTest {
protected:
    void SetUp() override
    {
        ModelsReleasedTest::SetUp();
        Vornel::FillModelSineTable(Vornel::g_ModelLists.sineTable);
        Vornel::SetModelSystemStarted(1);
    }
};

} // namespace VnModelTest
