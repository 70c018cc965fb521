// ddns_sim: a simulated DDNS server on 127.0.0.1.
//   ddns_sim --port 1800 --name DVR1=127.0.0.1:9101 [--mode answer|silent|nomagic|short]
// runs until interrupted. --help prints the usage and ends with 0, an unknown option or a
// bad value prints it and ends with 2; neither starts the server.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "peers/ddns/ddns_peer.h"
#include "peers/sim_main.h"

namespace {
void usage() {
  std::printf(
      "usage: ddns_sim [--port N] [--name NAME=ADDR:PORT]... "
      "[--mode answer|silent|nomagic|short]\n");
}
}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 1800;
  ddns::Mode mode = ddns::Mode::Answer;
  struct Entry {
    std::string name, addr;
    uint16_t port;
  };
  std::vector<Entry> entries;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return std::string(sim::option_value(argc, argv, i, usage)); };
    if (a == "--port") {
      port = uint16_t(std::atoi(next().c_str()));
    } else if (a == "--name") {
      const std::string v = next();
      size_t eq = v.find('='), colon = v.rfind(':');
      if (eq == std::string::npos || colon == std::string::npos || colon < eq) {
        usage();
        return 2;
      }
      entries.push_back({v.substr(0, eq), v.substr(eq + 1, colon - eq - 1),
                         uint16_t(std::atoi(v.c_str() + colon + 1))});
    } else if (a == "--mode") {
      const std::string v = next();
      mode = v == "silent"    ? ddns::Mode::Silent
             : v == "nomagic" ? ddns::Mode::NoMagic
             : v == "short"   ? ddns::Mode::Short
                              : ddns::Mode::Answer;
    } else {
      usage();
      return a == "--help" ? 0 : 2;
    }
  }
  ddns::DdnsPeer peer(mode, port);
  for (auto& e : entries) peer.add(e.name, e.addr, e.port);
  if (!peer.start()) {
    std::fprintf(stderr, "ddns_sim: cannot listen on 127.0.0.1:%u\n", unsigned(port));
    return 1;
  }
  std::printf("ddns_sim: listening on 127.0.0.1:%u\n", unsigned(peer.port()));
  std::fflush(stdout);
  sim::serve_until_stopped();
  peer.stop();
  return 0;
}
