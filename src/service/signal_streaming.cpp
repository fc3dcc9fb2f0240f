// The frames and lines of one transfer.
#include "service/signal_streaming.h"

#include <algorithm>

#include "common/diagnostics.h"

namespace dalvo {

char spinner::next() {
  static constexpr char steps[4] = {'|', '/', '-', '\\'};
  char c = steps[index_];
  // The index runs 0, 1, 2, 3 and then back to 0, so it never reaches past the four steps.
  index_ = static_cast<std::uint8_t>((index_ + 1) % 4);
  return c;
}

message signal_chunk(std::span<const float> signal, int offset) {
  message m{};
  const int len = static_cast<int>(signal.size());
  // The last chunk may be short: at offset 640 of 722 samples, 82 remain. The offset must not lie
  // beyond the end, or the count turns negative.
  const int count = std::min(len - offset, signal_chunk_samples);
  m.type = MSG_SIGNAL_DATA;
  // Offset 640 gives index 5. Eight bits tell 256 chunks apart, so beyond 32768 samples the
  // indices repeat.
  m.data.signal_data.index = static_cast<std::uint8_t>(offset / signal_chunk_samples);
  m.data.signal_data.count = static_cast<std::uint8_t>(count);
  std::copy_n(signal.begin() + offset, count, m.data.signal_data.samples);
  return m;
}

void stream_signal(std::span<const float> signal, int sent, spinner& spin, effects& out) {
  out.push_back({effect_kind::spinner, {}, std::string{'\r', spin.next()}});
  // When `sent` is already at the end no chunk is queued, yet MSG_DONE still follows.
  for (int o = sent; o < static_cast<int>(signal.size()); o += signal_chunk_samples) {
    out.push_back(log_effect(log_lines::chunk_sent));
    out.push_back(send_effect(signal_chunk(signal, o)));
  }
  message done{};
  done.type = MSG_DONE;
  out.push_back(log_effect(log_lines::done_sent));
  out.push_back(send_effect(done));
}

}  // namespace dalvo
