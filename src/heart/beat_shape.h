// beat_shape: one beat as a sum of wave kernels in the dipole.
//
// Each wave component is a kernel of compact support: zero before `on`,
// rising to 1 at `peak`, falling back to zero at `off`, each half a quintic
// smooth step (6s^5 - 15s^4 + 10s^3, zero slope and curvature at both
// ends), times a fixed dipole vector. Outside every kernel the dipole is
// exactly zero, so where a wave begins and ends is where its kernels begin
// and end, and the signal there is isoelectric by construction.
//
// A normal beat has:
//  - P: two atrial components (the right atrium first, forward and down;
//    the left atrium later, leftward and back: biphasic in V1), over the P
//    duration; P_on and P_off are the first kernel's on and the second's off,
//    the P peak is the middle of the P wave;
//  - QRS: a septal component (rightward and forward: q in I and V6, r in
//    V1), the main one (along the axis, a little back) and a terminal one
//    (up, right and back: the S waves); QRS_on and QRS_off are the septal
//    kernel's on and the terminal kernel's off, Q, R and S their peaks; the
//    R peak lies 43 % into the QRS;
//  - T: one asymmetric kernel (peak at 62 % of it: slower rise than fall),
//    after an isoelectric ST segment; T_on, T and T_off are its on, peak
//    and off.
// The intervals come from intervals.h at the beat's rate. The whole beat is
// turned in the frontal plane so that the net QRS area points along the
// axis; breathing and the beat's variation turn and scale it a little more.
//
// A ventricular beat: no P; a wide QRS (1.6 times qrs, at least 140 ms) of
// one broad main component leftward and back (QS in V1, R in V6) with a
// small initial and terminal one, and a T wave along minus the net QRS
// area, so it is opposite to the QRS in every lead; its QT is 60 ms longer.
// A beat of ventricular tachycardia is a ventricular beat narrowed to keep
// within its run's interval (nominal_rr): its QRS at most 55 % and its QT
// at most 92 % of it, so at 250 bpm a QRS of 132 ms and a T of 69 ms.
// An atrial beat: its P is one kernel pointing up (negative in II, III and
// aVF), 85 % of the P duration long, and its PR is 92 % of the normal one.
// A junctional beat with a P has that same retrograde P, 70 % of the P
// duration long, starting junctional_pr before the QRS.
//
// A bundle-branch block (heart_settings.h) changes every conducted beat's
// ventricles: in a right block the septum and the left ventricle are normal
// over the normal QRS, and a late, broad right-ventricular component
// (rightward and forward) widens the QRS to the block's width: rsR' in V1,
// a wide S in I and V6. In a left block the septum is activated from the
// right (leftward: no q in I and V6) and the left ventricle slowly, by two
// broad overlapping components leftward and back: a notched broad R in I,
// aVL, V5 and V6, QS in V1. Both have secondary ST-T changes: the T starts
// soon after the J point and points away from the late right ventricle
// (right block) or the net QRS (left block). Ventricular beats keep their
// own shape and the normal QRS's width rules.
//
// The conduction disorders: a beat's PR may be its own (beat_request::pr,
// first-degree block and Mobitz I), and a P wave that is not conducted is
// a beat of its own with no QRS and no T (make_p_wave).
#pragma once

#include <array>
#include <cstdint>

#include "heart/heart_settings.h"
#include "heart/vector3.h"

namespace dalvo::heart {

enum class beat_origin : std::uint8_t {
  sinus,
  ventricular,
  atrial,
  ventricular_run,  // a beat of ventricular tachycardia
  junctional,       // the normal QRS from the AV junction; its P, if any, retrograde
};

// Standard normal draws that make a beat differ from its neighbours; the
// sizes they are scaled by (one standard deviation each):
//   PR 2 ms, QRS 1 ms, QT 3 ms, P, QRS and T amplitudes 3 %, 3 % and 5 %,
//   axis 1.5 degrees.
struct beat_variation {
  double pr = 0.0, qrs = 0.0, qt = 0.0, p_size = 0.0, qrs_size = 0.0, t_size = 0.0, axis = 0.0;
};

// Breathing turns the heart by up to 3 degrees in the frontal plane and
// scales it by up to 4 %, with the sine of the breathing phase.
inline constexpr double breathing_turn_deg = 3.0;
inline constexpr double breathing_scale = 0.04;

// P onset to QRS onset of a junctional beat's retrograde P, s.
inline constexpr double junctional_pr = 0.08;

struct beat_request {
  double r_time = 0.0;      // s, where the R peak falls
  double nominal_rr = 1.0;  // s, the rate the beat's intervals follow
  beat_origin origin = beat_origin::sinus;
  bool has_p = true;
  double pr = 0.0;  // s, P onset to QRS onset; 0: the rate law's (intervals.h)
  beat_variation variation;
  double breathing_phase = 0.0;  // radians, at the beat's R
};

struct wave_kernel {
  double on = 0.0, peak = 0.0, off = 0.0;  // s
  vector3 dipole;                          // mV at the peak

  // The kernel's shape at time t: 0 outside (on, off), 1 at the peak.
  double shape_at(double t) const {
    if (t <= on || t >= off) return 0.0;
    if (t <= peak) return smooth_step((t - on) / (peak - on));
    return 1.0 - smooth_step((t - peak) / (off - peak));
  }
  static double smooth_step(double s) { return s * s * s * (s * (s * 6.0 - 15.0) + 10.0); }
};

// Where a beat's waves are, in seconds. Without a P the P times are unset.
struct beat_times {
  bool has_p = true;
  bool has_qrs = true;  // false: a P wave alone; the QRS and T times are unset
  double p_on = 0, p = 0, p_off = 0;
  double qrs_on = 0, q = 0, r = 0, s = 0, qrs_off = 0;
  double t_on = 0, t = 0, t_off = 0;

  double first() const { return has_p ? p_on : qrs_on; }
};

struct heart_beat {
  beat_times times;
  std::array<wave_kernel, 8> kernels{};
  int kernel_count = 0;

  // The beat's dipole at time t.
  vector3 dipole_at(double t) const {
    vector3 d;
    for (int i = 0; i < kernel_count; ++i) {
      const wave_kernel& k = kernels[static_cast<std::size_t>(i)];
      if (t > k.on && t < k.off) d = d + k.shape_at(t) * k.dipole;
    }
    return d;
  }
};

heart_beat make_beat(const heart_settings& settings, const beat_request& request);

// A sinus P wave alone, starting at p_on, with the P duration of nominal_rr:
// an atrial beat the AV node did not conduct.
heart_beat make_p_wave(const heart_settings& settings, double p_on, double nominal_rr,
                       const beat_variation& variation, double breathing_phase);

// How long after the QRS onset the R peak comes (a share of the QRS).
double r_after_qrs_onset(const heart_settings& settings);

// The time course of an ST deviation in a beat, 0 to 1: 0 up to the J point
// (QRS_off), rising over st_rise to 1 (each lead's ST level), 1 up to
// J + st_level_after_j + st_hold (the level is read at J + st_level_after_j,
// and the J point a sample marks is up to half a sample off the true one, so
// the plateau runs on past it by more than half a sample at the lowest rate),
// then falling to 0 at T_off. A short ST-T ends the plateau halfway between
// J + st_level_after_j and T_off instead. Zero outside (QRS_off, T_off), so
// the boundaries keep the signal they have without it.
inline constexpr double st_rise = 0.040;           // s
inline constexpr double st_level_after_j = 0.060;  // s
inline constexpr double st_hold = 0.020;           // s
double st_deviation_shape(const beat_times& times, double t);

// The direction the fibrillating atria's activity projects along, scaled so
// that lead II sees it at its own size: up and right, forward, so the
// f-waves are largest in II and V1.
vector3 fibrillation_dipole();

}  // namespace dalvo::heart
