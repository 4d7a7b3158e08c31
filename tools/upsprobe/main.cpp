// Connects to a serial UPS once, as the service does, and prints what the
// link found: the rate, the model, the rating, the model class and the
// commands the UPS takes.
//
//   upsprobe [--port COMn]        (default COM1)
//
// The port maps to its device through the registry store under HX5_ROOT;
// the model record is written to the program folder (HX5_HOME) when the
// UPS names itself. When the program folder's configuration record names
// the same port, the search starts at the rate it holds and the rate the
// link ends at is kept there, as the service keeps it: a UPS moved to a
// higher rate is then found at once, by the next run and by the service.
// Exit status: the link's result (0 linked, 3 stopped, 7 failed), 2 for a
// usage error.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "agent/xcp/serial_link.h"
#include "common/records/config_data.h"
#include "common/records/model_data.h"
#include "platform/cp932.h"
#include "tools/upsprobe/link_run.h"

namespace {

volatile sig_atomic_t stopRequested = 0;
void OnStop(int) { stopRequested = 1; }

int Usage() {
  std::fprintf(stderr,
               "usage: upsprobe [--port COMn]\n"
               "       upsprobe --run COMMAND... [--port COMn] [--timing W,S,A,D]\n");
  return 2;
}

bool ParseTiming(const char* text, upsprobe::DeviceTiming* timing) {
  unsigned values[4];
  char tail = 0;
  if (std::sscanf(text, "%u,%u,%u,%u%c", &values[0], &values[1], &values[2], &values[3], &tail) != 4) return false;
  for (unsigned value : values) {
    if (value > 0xFFFF) return false;
  }
  *timing = {static_cast<std::uint16_t>(values[0]), static_cast<std::uint16_t>(values[1]),
             static_cast<std::uint16_t>(values[2]), static_cast<std::uint16_t>(values[3])};
  return true;
}

// The service's configuration record, when it is there and its UPS is on
// the probed port: where the probe finds and keeps the current rate.
class StoredRate {
 public:
  explicit StoredRate(const std::string& port) {
    std::string problem;
    kept_ = record_.Load(&problem) &&
            record_.GetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize) == port;
  }
  std::uint16_t Rate() const { return kept_ ? record_.GetU16(CHx5mConfigData::kBaudRateField) : 0; }
  // Only the rate changes: the rest of the record stays as the service wrote it.
  void Keep(std::uint16_t rate) {
    if (!kept_ || rate == record_.GetU16(CHx5mConfigData::kBaudRateField)) return;
    record_.SetU16(CHx5mConfigData::kBaudRateField, rate);
    if (!record_.WriteFile()) {
      std::fprintf(stderr, "upsprobe: the rate %u could not be kept\n", static_cast<unsigned>(rate));
    }
  }

 private:
  CHx5mConfigData record_;
  bool kept_ = false;
};

void PrintLink(const hx5::xcp::XcpSerialLink& link) {
  const hx5::xcp::UpsIdData& id = link.IdData();
  std::printf("rate %u\n", static_cast<unsigned>(link.CurrentRate()));
  std::printf("model %s\n", hx5::cp932::ToUtf8(id.modelText).c_str());
  if (id.hasRating) {
    std::printf("rating %u\n", static_cast<unsigned>(id.rating));
  } else {
    std::printf("rating none\n");
  }
  std::printf("model class %u\n", static_cast<unsigned>(link.GetUpsModelClass()));
  std::printf("commands");
  for (const hx5::xcp::UpsCommand& command : link.Commands().Commands()) {
    if (command.Has(hx5::xcp::kUsable)) std::printf(" %02X", command.command);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string port = "COM1";
  bool runMode = false;
  upsprobe::RunOptions run;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = argv[++i];
      run.port = port;
    } else if (std::strcmp(argv[i], "--timing") == 0 && i + 1 < argc) {
      upsprobe::DeviceTiming timing;
      if (!ParseTiming(argv[++i], &timing)) return Usage();
      run.timing = timing;
    } else if (std::strcmp(argv[i], "--run") == 0) {
      runMode = true;
    } else if (runMode) {
      run.command.push_back(argv[i]);
    } else {
      return Usage();
    }
  }
  if (runMode) return upsprobe::RunLinkCommand(run);
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  CHx5mConfigData config;
  config.SetU8(CHx5mConfigData::kCommunicationTypeField, CHx5mConfigData::kXcpLink);
  config.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, port);
  StoredRate stored(port);
  config.SetU16(CHx5mConfigData::kBaudRateField, stored.Rate());
  CHx5mModelData model;
  model.Read();  // a UPS that does not name itself leaves the file as it is

  hx5::xcp::XcpSerialLink::Hooks hooks;
  hooks.running = [] { return stopRequested == 0; };
  hooks.configChanged = [&] { stored.Keep(config.GetU16(CHx5mConfigData::kBaudRateField)); };
  hx5::xcp::XcpSerialLink link(config, model, hooks);
  const int result = link.OpenXcpLink();
  std::printf("result %d\n", result);
  if (result == hx5::xcp::kLinkUp) PrintLink(link);
  link.CloseXcpLink();
  return result;
}
