// leads: the electrodes on the body and the leads computed from them.
//
// The heart is one dipole d (vector3.h). Nine electrodes pick up potentials
// from it, each a fixed linear function of d (the lead vectors):
//  - The limb electrodes RA, LA, LL see d projected on their directions in
//    the frontal plane, at -150, -30 and +90 degrees, scaled by 1/sqrt(3),
//    so that lead I is d.x and lead II the projection on +60 degrees.
//  - Each chest electrode V1..V6 sees the central terminal (the mean of the
//    three limb electrodes) plus a fixed row of the usual vectorcardiogram-
//    to-precordial transform times d.
// The leads are then differences of electrode potentials, exactly as an
// electrocardiograph forms them:
//   I = LA - RA, II = LL - RA, III = LL - LA,
//   aVR = RA - (LA + LL)/2, aVL = LA - (RA + LL)/2, aVF = LL - (RA + LA)/2,
//   Vi = Vi electrode - (RA + LA + LL)/3,
// so the limb relations hold to rounding whatever each electrode carries
// (noise included). X, Y and Z are the dipole read back from the eight
// independent leads (I, II, V1..V6) by the least-squares inverse of their
// lead vectors: without noise they are d itself, and with noise they carry
// the electrodes' noise like every other lead.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "heart/vector3.h"

namespace dalvo::heart {

enum class lead : std::uint8_t { I, II, III, aVR, aVL, aVF, V1, V2, V3, V4, V5, V6, X, Y, Z };
inline constexpr int lead_kind_count = 15;

// "I", "II", ..., "V6", "X", "Y", "Z".
std::string_view lead_name(lead l);
std::optional<lead> lead_named(std::string_view name);

// The standard twelve, in the usual order, and the six limb leads.
std::span<const lead> twelve_leads();
std::span<const lead> limb_leads();

// "12", "limb", or lead names separated by commas ("II,V1,V5"), each once.
// The reason, naming `setting` and the names known, when the text is none of these.
std::optional<std::string> parse_lead_list(std::string_view setting, std::string_view text,
                                           std::vector<lead>& out);
// The list as parse_lead_list reads it back ("12", "limb" or names).
std::string lead_list_text(std::span<const lead> leads);

enum class electrode : std::uint8_t { RA, LA, LL, V1, V2, V3, V4, V5, V6 };
inline constexpr int electrode_count = 9;
using electrode_potentials = std::array<double, electrode_count>;

// The potential of every electrode, in mV, from the dipole.
electrode_potentials potentials_of(vector3 dipole);

// How much of a potential common to all electrodes (mains) each electrode
// picks up: the electrodes' coupling differs, so the leads see differences
// of it. Lead II gets exactly the common potential.
double common_coupling(electrode e);

// Computes the chosen leads from the electrodes, one frame at a time.
class lead_projector {
 public:
  explicit lead_projector(std::span<const lead> leads);

  std::size_t lead_count() const { return leads_.size(); }
  // Writes lead_count() values to `frame`.
  void project(const electrode_potentials& e, double* frame) const;

 private:
  std::vector<lead> leads_;
  bool wants_xyz_ = false;
  std::array<std::array<double, 8>, 3> inverse_{};  // (I, II, V1..V6) -> (x, y, z)
};

}  // namespace dalvo::heart
