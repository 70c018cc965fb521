// DDNS look-up of 'Q' DVRs: the server the environment names, none named, answers, silence,
// replies without the magic or too short, a stop while the look-up waits, and the server
// program's usage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/links/ddns.h"
#include "peers/ddns/ddns_peer.h"
#include "platform/system/process.h"
#include "tests/client/links/link_harness.h"
#include "tests/client/screens/run_tree.h"

namespace {

// Two channels and three clip frames keep the peer's stream small, so frames reach the link
// quickly.
qdvr::PeerConfig tiny_peer() {
  qdvr::PeerConfig c;
  c.channels = 2;
  c.clip_frames = 3;
  return c;
}

TEST(DdnsRequest, name_is_cut_to_17_bytes_and_reply_is_checked) {
  uint8_t req[DDNS_REQUEST_SIZE];
  // A 26-letter name fills the 17 name bytes that start at offset 4: byte 20 holds 'Q', the 17th
  // letter, and byte 21 stays zero.
  ddns_build_request("ABCDEFGHIJKLMNOPQRSTUVWXYZ", req);
  EXPECT_EQ(0x55, req[0]);
  EXPECT_EQ(0xAA, req[1]);
  EXPECT_EQ('Q', req[20]);  // 17th character, no terminator
  EXPECT_EQ(0, req[21]);
  uint32_t a = 0;
  uint16_t p = 0;
  const uint8_t good[10] = {0x55, 0xAA, 0x55, 0xAA, 127, 0, 0, 1, 0x23, 0x8D};
  EXPECT_EQ(0, ddns_parse_reply(good, sizeof good, &a, &p));
  EXPECT_EQ(9101, p);
  EXPECT_EQ(-1, ddns_parse_reply(good, 9, &a, &p));  // shorter than its fields
  // Only the fourth magic byte differs from the good reply, and that alone is enough to refuse it.
  const uint8_t bad[10] = {0x55, 0xAA, 0x55, 0xAB};
  EXPECT_EQ(-1, ddns_parse_reply(bad, sizeof bad, &a, &p));
}

TEST(DdnsLink, registered_name_resolves_and_frames_arrive) {
  qdvr::QdvrPeer dvr(tiny_peer());
  ASSERT_TRUE(dvr.start());
  ddns::DdnsPeer server;
  server.add("shop-front", "127.0.0.1", dvr.port());
  ASSERT_TRUE(server.start());
  // Named by the environment, as a station names its DDNS server.
  setenv("VIGILO_DDNS_SERVER", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
  // With no address passed, the server is taken from VIGILO_DDNS_SERVER set above; the next test
  // shows the same call with the variable unset leaves no server at all.
  set_ddns_server(nullptr, 0);
  LinkHarness h;
  std::snprintf(h.rx->host_type, sizeof h.rx->host_type, "DDNS");
  std::snprintf(h.rx->address, sizeof h.rx->address, "shop-front");
  h.start(dvr.port());
  EXPECT_TRUE(dvr.wait_frames(2, 8000));
  h.stop();
  // Unset before the next test, so no later look-up reaches this server.
  unsetenv("VIGILO_DDNS_SERVER");
  ASSERT_FALSE(server.asked().empty());
  EXPECT_EQ("shop-front", server.asked()[0]);
}

TEST(DdnsLink, without_a_named_server_nothing_is_asked) {
  // Whoever listened on a made-up default would get the look-up, and then the login.
  ddns::DdnsPeer squatter(ddns::Mode::Answer, DDNS_DEFAULT_PORT);
  squatter.add("dvr", "127.0.0.1", 1);
  // Another process may already hold the default port, so a failed start is tolerated and the last
  // check runs only when this peer listens.
  const bool listening = squatter.start();
  unsetenv("VIGILO_DDNS_SERVER");
  set_ddns_server(nullptr, 0);
  EXPECT_STREQ("", ddns_server_address());
  testing::internal::CaptureStdout();
  {
    LinkHarness h;
    std::snprintf(h.rx->host_type, sizeof h.rx->host_type, "DDNS");
    std::snprintf(h.rx->address, sizeof h.rx->address, "dvr");
    h.start(1);
    // Each failed connect posts one receiver notice, so two notices within 10 s mean the link
    // retried after the first failure.
    EXPECT_EQ(2u, h.events(UE_RECEIVER_NOTICE, 2, 10000).size()) << "two failed attempts";
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos,
            out.find("No DDNS server is named (VIGILO_DDNS_SERVER): DDNS look-ups fail.\n"));
  EXPECT_NE(std::string::npos, out.find("0: connect(dvr) failed."));
  if (listening) { EXPECT_TRUE(squatter.asked().empty()); }
}

TEST(DdnsLink, wrong_or_missing_answers_fail_the_connect_and_retry) {
  struct Case {
    ddns::Mode mode;
    const char* line;
  } cases[] = {
      {ddns::Mode::NoMagic, "DDns LOGIN ERROR"},
      {ddns::Mode::Short, "DDns LOGIN ERROR"},
      {ddns::Mode::Silent, "NO RESPONSE\r\n"},
  };
  // The second value is the wait for a reply; 400 ms lets the silent case fail and retry well
  // inside the 5 s wait below.
  set_ddns_timeouts(5000, 400);
  for (const Case& c : cases) {
    ddns::DdnsPeer server(c.mode);
    server.add("dvr", "127.0.0.1", 1);
    ASSERT_TRUE(server.start());
    set_ddns_server("127.0.0.1", server.port());
    testing::internal::CaptureStdout();
    {
      LinkHarness h;
      std::snprintf(h.rx->host_type, sizeof h.rx->host_type, "DDNS");
      std::snprintf(h.rx->address, sizeof h.rx->address, "dvr");
      h.start(1);
      // A second look-up of the same name shows the failed connect was retried, not abandoned.
      EXPECT_TRUE(LinkHarness::wait_for([&] { return server.asked().size() >= 2; }, 5000));
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find(c.line));
    EXPECT_NE(std::string::npos, out.find("loginDDNS Error\r\n"));
    EXPECT_NE(std::string::npos, out.find("0: connect(dvr) failed."));
  }
  // Restores the 15 s reply wait that the next test measures its stop against.
  set_ddns_timeouts(5000, 15000);
}

TEST(DdnsLink, disconnect_while_the_lookup_waits_returns_at_once) {
  ddns::DdnsPeer server(ddns::Mode::Silent);
  ASSERT_TRUE(server.start());
  set_ddns_server("127.0.0.1", server.port());
  LinkHarness h;
  std::snprintf(h.rx->host_type, sizeof h.rx->host_type, "DDNS");
  std::snprintf(h.rx->address, sizeof h.rx->address, "dvr");
  h.start(1);
  // Stopping only after the server has seen the request makes the stop land while the link waits
  // for the reply.
  ASSERT_TRUE(LinkHarness::wait_for([&] { return !server.asked().empty(); }, 3000));
  auto t0 = std::chrono::steady_clock::now();
  h.stop();
  // A third of the 15 s wait for the silent server's reply.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // The receiver must end cleanly, not merely return early.
  EXPECT_EQ(RX_ENDED, h.rx->status.load());
}

// The server program answers --help, an unknown option, a missing or bad value with its usage
// and ends (0 for --help, else 2) wherever the word stands: it never starts listening.
TEST(DdnsSim, help_or_bad_option_prints_usage_and_never_serves) {
  // The server program sits in peers/ next to the test run tree.
  const std::string sim = (run_tree_dir().parent_path() / "peers" / "ddns_sim").string();
  // A missing program fails the test instead of skipping it.
  if (access(sim.c_str(), X_OK) != 0) GTEST_FAIL() << "no " << sim;
  // The process id in the name keeps parallel runs from sharing one output file.
  const std::string out_path = testing::TempDir() + "ddns_sim-" + std::to_string(getpid());
  // Each bad tail is tried alone and after valid options, 3 × 6 = 18 runs, so its position never
  // changes the outcome.
  const std::vector<std::string> before[] = {{}, {"--port", "0"}, {"--mode", "silent", "--port", "0"}};
  const std::vector<std::string> bad[] = {{"--help"}, {"--nosuch"}, {"-h", "0"}, {"--name"},
                                          {"--name", "DVR1"}, {"--port"}};
  for (const auto& head : before)
    for (const auto& tail : bad) {
      std::vector<std::string> words = head;
      words.insert(words.end(), tail.begin(), tail.end());
      std::vector<const char*> argv{sim.c_str()};
      for (const std::string& w : words) argv.push_back(w.c_str());
      argv.push_back(nullptr);
      const int pid = start_process(argv.data(), out_path.c_str());
      ASSERT_GT(pid, 0);
      int code = -1;
      // A process still running after 10 s is serving, so it is killed before the checks report
      // it.
      const bool ended = wait_process(pid, 10000, &code) == 0;
      if (!ended) terminate_process(pid);
      const std::string out = read_file(out_path), line = testing::PrintToString(words);
      EXPECT_TRUE(ended) << line << " started a server: " << out;
      // Only a tail that starts with --help ends with 0; every other tail ends with 2.
      EXPECT_EQ(tail[0] == "--help" ? 0 : 2, code) << line;
      // rfind from position 0 returns 0 only when the output begins with the usage line.
      EXPECT_EQ(0u, out.rfind("usage: ddns_sim", 0)) << line << ": " << out;
    }
  std::remove(out_path.c_str());
}

}  // namespace
