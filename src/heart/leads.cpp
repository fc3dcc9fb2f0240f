// The lead vectors, the electrode potentials and the lead arithmetic.
#include "heart/leads.h"

#include <algorithm>
#include <cmath>

namespace dalvo::heart {
namespace {

// Models the electrodes as fixed vectors dotted with the heart's dipole, and forms every lead from
// differences of their potentials. The projector is built once for a list of leads, working out
// the matrix that takes eight independent leads back to x, y and z, and then turns each set of
// potentials into one frame in the list's order. The text functions read and write such lists. The
// tables here are indexed by enum value, so their order must follow the enums in the header.
constexpr std::array<std::string_view, lead_kind_count> names = {
    "I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6", "X", "Y", "Z"};

// The limb leads must stay the first six: limb_leads, parse_lead_list and lead_list_text all take
// them as a prefix of this array.
constexpr std::array<lead, 12> twelve = {lead::I,   lead::II,  lead::III, lead::aVR,
                                         lead::aVL, lead::aVF, lead::V1,  lead::V2,
                                         lead::V3,  lead::V4,  lead::V5,  lead::V6};

// The precordial rows: Vi - central terminal = row . d (d.z toward the back).
constexpr std::array<vector3, 6> chest_rows = {{{-0.515, 0.157, -0.917},
                                                {0.044, 0.164, -1.387},
                                                {0.882, 0.098, -1.277},
                                                {1.213, 0.127, -0.601},
                                                {1.125, 0.127, -0.086},
                                                {0.831, 0.076, 0.230}}};

// The limb electrodes' lead vectors: directions at -150, -30 and +90
// degrees over sqrt(3).
constexpr double half_root3 = 0.8660254037844386;
constexpr double inv_root3 = 0.5773502691896258;
// The three limb vectors add up to zero, and the division by sqrt(3) makes LA - RA exactly one
// unit along x: 2 * 0.866 * 0.577 = 1. LL - RA becomes (0.5, 0.866), the unit vector at +60
// degrees, with y pointing down.
constexpr vector3 ra_vector{-half_root3 * inv_root3, -0.5 * inv_root3, 0.0};
constexpr vector3 la_vector{half_root3 * inv_root3, -0.5 * inv_root3, 0.0};
constexpr vector3 ll_vector{0.0, inv_root3, 0.0};

std::string known_names() {
  std::string t;
  for (const std::string_view n : names) t += (t.empty() ? "" : " ") + std::string(n);
  return t;
}

// The rows of the eight independent leads as functions of d.
std::array<vector3, 8> independent_rows() {
  std::array<vector3, 8> rows{};
  rows[0] = {1.0, 0.0, 0.0};                                              // I = LA - RA
  rows[1] = {ll_vector.x - ra_vector.x, ll_vector.y - ra_vector.y, 0.0};  // II = LL - RA
  for (int i = 0; i < 6; ++i) rows[static_cast<std::size_t>(i + 2)] = chest_rows[i];
  return rows;
}

}  // namespace

std::string_view lead_name(lead l) { return names[static_cast<std::size_t>(l)]; }

// The match is exact and case-sensitive: "aVF" is found, "AVF" is not.
std::optional<lead> lead_named(std::string_view name) {
  for (int i = 0; i < lead_kind_count; ++i) {
    if (names[static_cast<std::size_t>(i)] == name) return static_cast<lead>(i);
  }
  return std::nullopt;
}

// Both spans view a constant array with static storage, so they stay valid for the whole run.
std::span<const lead> twelve_leads() { return twelve; }
std::span<const lead> limb_leads() { return std::span<const lead>(twelve).first(6); }

std::optional<std::string> parse_lead_list(std::string_view setting, std::string_view text,
                                           std::vector<lead>& out) {
  const std::string name(setting);
  // The two short forms count only as the whole text: in "12,V1" the item "12" is looked up as a
  // lead name and refused.
  if (text == "12") {
    out.assign(twelve.begin(), twelve.end());
    return std::nullopt;
  }
  if (text == "limb") {
    out.assign(twelve.begin(), twelve.begin() + 6);
    return std::nullopt;
  }
  std::vector<lead> read;
  std::size_t pos = 0;
  // Running while pos equals the size makes an empty text or a trailing comma yield an empty item,
  // which is refused as an unknown lead. After the last item pos is size + 1 and the loop ends.
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find(',', pos), text.size());
    const std::string_view item = text.substr(pos, end - pos);
    const auto l = lead_named(item);
    if (!l) {
      return name + ": unknown lead '" + std::string(item) + "' (12, limb, or names from " +
             known_names() + " separated by commas)";
    }
    if (std::find(read.begin(), read.end(), *l) != read.end()) {
      return name + ": lead " + std::string(item) + " is named twice";
    }
    read.push_back(*l);
    pos = end + 1;
  }
  // The list is handed over only once every name is accepted, so an error leaves the caller's
  // leads untouched.
  out = std::move(read);
  return std::nullopt;
}

std::string lead_list_text(std::span<const lead> leads) {
  // Order counts, since a list's order is the order of the values in a frame. The same twelve
  // leads in another order are written out by name, so that reading them back keeps that order.
  if (std::equal(leads.begin(), leads.end(), twelve.begin(), twelve.end())) return "12";
  if (std::equal(leads.begin(), leads.end(), twelve.begin(), twelve.begin() + 6)) return "limb";
  std::string t;
  for (const lead l : leads) t += (t.empty() ? "" : ",") + std::string(lead_name(l));
  return t;
}

electrode_potentials potentials_of(vector3 d) {
  electrode_potentials e{};
  e[0] = dot(ra_vector, d);
  e[1] = dot(la_vector, d);
  e[2] = dot(ll_vector, d);
  // For a pure dipole this mean is zero up to rounding, because the limb vectors cancel. Adding it
  // to the chest potentials still matters, as project subtracts the same mean and so gets back the
  // chest row times d.
  const double terminal = (e[0] + e[1] + e[2]) / 3.0;
  for (int i = 0; i < 6; ++i) e[static_cast<std::size_t>(3 + i)] = terminal + dot(chest_rows[i], d);
  return e;
}

double common_coupling(electrode e) {
  // RA and LL differ by one, so lead II carries the common potential as it is.
  constexpr std::array<double, electrode_count> coupling = {-0.5, 0.1,  0.5, 0.3, 0.35,
                                                            0.4,  0.45, 0.5, 0.55};
  return coupling[static_cast<std::size_t>(e)];
}

// Keeps its own copy of the leads, so the caller's span need not outlive the call. The inverse
// depends only on the constant rows, not on the leads chosen.
lead_projector::lead_projector(std::span<const lead> leads) : leads_(leads.begin(), leads.end()) {
  for (const lead l : leads_)
    wants_xyz_ = wants_xyz_ || l == lead::X || l == lead::Y || l == lead::Z;
  // inverse = (M^T M)^-1 M^T for the 8 x 3 matrix M of independent_rows().
  const std::array<vector3, 8> m = independent_rows();
  double a[3][3] = {};
  for (const vector3& r : m) {
    const double v[3] = {r.x, r.y, r.z};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) a[i][j] += v[i] * v[j];
  }
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  double inv[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Taking the indices cyclically builds the cofactor's sign into the order of the products,
      // so no separate sign is needed. Rows follow j and columns follow i, which is the transpose
      // that an inverse by cofactors requires.
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      inv[i][j] = (a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1]) / det;
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < 8; ++k) {
      const double v[3] = {m[k].x, m[k].y, m[k].z};
      // Multiplies by M^T, leaving one weight per axis and independent lead, so project needs just
      // eight products for each axis.
      inverse_[static_cast<std::size_t>(i)][k] =
          inv[i][0] * v[0] + inv[i][1] * v[1] + inv[i][2] * v[2];
    }
  }
}

// The caller must provide room for lead_count() values at frame; they are written in the order the
// leads were given.
void lead_projector::project(const electrode_potentials& e, double* frame) const {
  const double ra = e[0], la = e[1], ll = e[2];
  const double terminal = (ra + la + ll) / 3.0;
  std::array<double, 8> independent{};
  // Filled only when X, Y or Z was asked for. The lambda below reads this array, so it is
  // meaningful only for those leads, and the flag set in the constructor must cover each of them.
  if (wants_xyz_) {
    independent[0] = la - ra;
    independent[1] = ll - ra;
    for (std::size_t i = 0; i < 6; ++i) independent[2 + i] = e[3 + i] - terminal;
  }
  const auto xyz = [&](std::size_t axis) {
    double sum = 0.0;
    for (std::size_t k = 0; k < 8; ++k) sum += inverse_[axis][k] * independent[k];
    return sum;
  };
  for (std::size_t j = 0; j < leads_.size(); ++j) {
    double v = 0.0;
    switch (leads_[j]) {
      case lead::I:
        v = la - ra;
        break;
      case lead::II:
        v = ll - ra;
        break;
      case lead::III:
        v = ll - la;
        break;
      case lead::aVR:
        // Measured against the mean of the other two limb electrodes, which makes the result 1.5
        // times RA minus the central terminal. aVL and aVF work alike.
        v = ra - (la + ll) / 2.0;
        break;
      case lead::aVL:
        v = la - (ra + ll) / 2.0;
        break;
      case lead::aVF:
        v = ll - (ra + la) / 2.0;
        break;
      case lead::V1:
      case lead::V2:
      case lead::V3:
      case lead::V4:
      case lead::V5:
      case lead::V6:
        // Maps the lead to its electrode by distance from V1, relying on both enums listing V1 to
        // V6 in a row. V3 is lead 8 and V1 is lead 6, so it reads e[3 + 8 - 6] = e[5], the V3
        // electrode.
        v = e[3 + static_cast<std::size_t>(leads_[j]) - static_cast<std::size_t>(lead::V1)] -
            terminal;
        break;
      case lead::X:
        v = xyz(0);
        break;
      case lead::Y:
        v = xyz(1);
        break;
      case lead::Z:
        v = xyz(2);
        break;
    }
    frame[j] = v;
  }
}

}  // namespace dalvo::heart
