// vector3: a direction or a dipole in the body's axes.
//
// x points to the patient's left, y toward the feet, z toward the back. The
// frontal plane is (x, y); an angle in it is measured from +x toward +y, as
// the hexaxial reference system measures the QRS axis (0 degrees is lead I,
// +90 degrees is aVF).
#pragma once

#include <cmath>

namespace dalvo::heart {

struct vector3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

inline vector3 operator+(vector3 a, vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vector3 operator*(double k, vector3 a) { return {k * a.x, k * a.y, k * a.z}; }
inline double dot(vector3 a, vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline constexpr double degree = 3.141592653589793 / 180.0;

// The unit vector at `frontal_deg` in the frontal plane, tilted by
// `back_deg` toward the back (negative: toward the front).
inline vector3 direction(double frontal_deg, double back_deg) {
  const double a = frontal_deg * degree, e = back_deg * degree;
  return {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
}

// `v` turned by `deg` in the frontal plane (about the z axis).
inline vector3 turned_in_frontal_plane(vector3 v, double deg) {
  const double c = std::cos(deg * degree), s = std::sin(deg * degree);
  return {c * v.x - s * v.y, s * v.x + c * v.y, v.z};
}

}  // namespace dalvo::heart
