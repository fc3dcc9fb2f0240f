// annotation: the ground truth a run knows about its own signal.
//
// The model circles its limit cycle once per beat and fires five Gaussian
// events at fixed angles, so where every beat and wave lies is known exactly,
// not estimated. These records carry that knowledge from the synthesis to the
// writers (CSV, WFDB, EDF+) and to the Python package.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dalvo {

// The five wave peaks, in the order a normal beat passes them, then the
// boundaries of the waves (a heart that knows where its waves begin and end
// marks them; the classic model has peaks only).
enum class wave : std::uint8_t { p, q, r, s, t, p_on, p_off, qrs_on, qrs_off, t_on, t_off };

// The peaks come first: arrays indexed by a peak have wave_count entries.
inline constexpr int wave_count = 5;
inline constexpr int wave_kind_count = 11;

constexpr bool is_boundary(wave w) { return static_cast<int>(w) >= wave_count; }

// One letter per peak, as the annotation CSV writes it.
constexpr char wave_letter(wave w) { return "PQRST"[static_cast<int>(w)]; }

// The name of any wave kind as the annotation CSV writes it: the peak's
// letter, or "P_on", "P_off", "QRS_on", "QRS_off", "T_on", "T_off".
constexpr std::string_view wave_name(wave w) {
  constexpr std::string_view names[wave_kind_count] = {
      "P", "Q", "R", "S", "T", "P_on", "P_off", "QRS_on", "QRS_off", "T_on", "T_off"};
  return names[static_cast<int>(w)];
}

// The kind of beat a fiducial belongs to.
enum class beat_type : std::uint8_t {
  normal,                     // sinus (or conducted) beat
  ventricular,                // premature ventricular beat
  atrial,                     // premature atrial beat
  left_bundle_branch_block,   // a sinus beat conducted with a left bundle-branch block
  right_bundle_branch_block,  // a sinus beat conducted with a right bundle-branch block
  junctional_escape,          // escape beat of the AV junction: complete block, junctional rhythm
  ventricular_escape,         // escape beat of the ventricles: complete block
  non_conducted_p,            // a P wave the AV node did not conduct: no QRS, no beat in .atr
};
inline constexpr int beat_type_count = 8;

// Whether the beat comes from the sinus node, whatever its conduction.
constexpr bool is_sinus_beat(beat_type type) {
  return type == beat_type::normal || type == beat_type::left_bundle_branch_block ||
         type == beat_type::right_bundle_branch_block;
}

// The letter the annotation CSV's label column, WFDB and the plots use for
// a beat of this type.
constexpr char beat_letter(beat_type type) {
  switch (type) {
    case beat_type::normal:
      return 'N';
    case beat_type::ventricular:
      return 'V';
    case beat_type::atrial:
      return 'A';
    case beat_type::left_bundle_branch_block:
      return 'L';
    case beat_type::right_bundle_branch_block:
      return 'R';
    case beat_type::junctional_escape:
      return 'j';
    case beat_type::ventricular_escape:
      return 'E';
    case beat_type::non_conducted_p:
      return 'x';
  }
  return 'Q';  // unclassified; no beat_type maps here
}

// What a beat label stands for, in a plot's legend ("normal", ...).
constexpr std::string_view beat_description(beat_type type) {
  switch (type) {
    case beat_type::normal:
      return "normal";
    case beat_type::ventricular:
      return "ventricular";
    case beat_type::atrial:
      return "atrial";
    case beat_type::left_bundle_branch_block:
      return "left bundle-branch block";
    case beat_type::right_bundle_branch_block:
      return "right bundle-branch block";
    case beat_type::junctional_escape:
      return "junctional escape";
    case beat_type::ventricular_escape:
      return "ventricular escape";
    case beat_type::non_conducted_p:
      return "P wave not conducted";
  }
  return "unclassified";
}

// One wave of one beat, at an output sample.
struct fiducial {
  std::int64_t sample = 0;  // 0-based output sample
  wave kind = wave::r;
  std::int64_t beat = 0;  // 0: the partial beat the record starts in
  beat_type type = beat_type::normal;

  friend bool operator==(const fiducial&, const fiducial&) = default;
};

// The rhythm in force from a sample on ("N" sinus, "AFIB" atrial fibrillation).
struct rhythm_change {
  std::int64_t sample = 0;
  std::string rhythm;

  friend bool operator==(const rhythm_change&, const rhythm_change&) = default;
};

// The text every record format gives a rhythm change: the .atr's aux text,
// the EDF+ annotation, the annotation CSV's rhythm column ("(N", "(AFIB").
inline std::string rhythm_text(const rhythm_change& change) { return "(" + change.rhythm; }

// One beat of the model's own RR series, at its R annotation.
struct rr_row {
  std::int64_t beat = 0;
  std::int64_t r_sample = 0;
  double r_time_s = 0.0;
  double rr_s = 0.0;  // the model's RR interval in force at that R, seconds
};

}  // namespace dalvo
