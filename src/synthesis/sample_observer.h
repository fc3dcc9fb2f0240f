// sample_observer: the model's state at each output sample, as a run makes it.
//
// Ground truth needs the model's position on its limit cycle at every output
// sample, but not all of it at once: an observer takes it one sample at a
// time during the integration, so a run that wants fiducials holds no
// per-step record of positions.
#pragma once

namespace dalvo {

class sample_observer {
 public:
  virtual ~sample_observer() = default;
  // The state whose z becomes the next output sample (0, 1, 2, ...): its
  // position (x, y) and the RR interval in force at it, in seconds.
  virtual void take_sample(double x, double y, double rr) = 0;
};

}  // namespace dalvo
