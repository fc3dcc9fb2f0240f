// The settings go through dalvo-synth's own command-line checks: each pair
// becomes "--name=value", so names, ranges and messages are the tool's.
#include "synthesis_call.h"

#include <charconv>
#include <variant>

#include "synth_options.h"

namespace dalvo::python {
namespace {

// The shortest text that reads back to the same double.
std::string real_text(double v) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

setting_list settings_in_force(const ecg_params& p) {
  return {{"hr", real_text(p.hrmean)},     {"lf", real_text(p.flo)},
          {"hf", real_text(p.fhi)},        {"ratio", real_text(p.lfhfratio)},
          {"hrstd", real_text(p.hrstd)},   {"noise", real_text(p.Anoise)},
          {"seed", std::to_string(p.seed)}, {"beats", std::to_string(p.N)},
          {"rate", std::to_string(p.sfecg)}};
}

std::string one_line(const setting_list& settings) {
  std::string line;
  for (const auto& [name, value] : settings) {
    if (!line.empty()) line += ' ';
    line += name + '=' + value;
  }
  return line;
}

ecg_params checked_params(const setting_list& settings) {
  std::vector<std::string> args{"dalvo-synth"};
  for (const auto& [name, value] : settings) args.push_back("--" + name + "=" + value);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto parsed = synth::parse_command_line(static_cast<int>(args.size()), argv.data());
  if (const auto* error = std::get_if<synth::usage_error>(&parsed)) throw bad_setting(error->message);
  const auto* request = std::get_if<synth::run_request>(&parsed);
  if (request == nullptr) throw bad_setting("not a setting");
  return request->params;
}

}  // namespace

synthesized_record synthesize_from(const setting_list& settings) {
  ecg_gen engine;
  engine.params = checked_params(settings);
  ecg_signal signal = generate_signal(engine);
  synthesized_record record;
  record.nsamples = signal.nsamples;
  record.samples = std::move(signal.samples);
  record.rate = engine.params.sfecg;
  record.settings = settings_in_force(engine.params);
  record.description = one_line(record.settings);
  return record;
}

}  // namespace dalvo::python
