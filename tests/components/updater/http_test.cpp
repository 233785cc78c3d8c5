// The check and the download against local HTTPS servers with a test CA.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "components/updater/curl_calls.hpp"
#include "components/updater/http_client.hpp"
#include "components/updater/updater.hpp"
#include "tests/components/updater/test_server.hpp"
#include "tests/support/environment.hpp"

namespace velmor::updater {
namespace {

using test_support::MinisignKey;
using test_support::running_under_wine;
using test_support::TempFolder;
using test_support::TestPki;
using test_support::UpdateServer;
using test_support::write_file;

// curl's connection errors say how long the attempt took; two texts of the same
// error compare equal without it.
std::string without_elapsed_time(const std::string& text) {
  // Example: "Failed to connect ... after 1032 ms" becomes "... after _ ms", so two connection
  // errors to the same port compare equal.
  return std::regex_replace(text, std::regex(" after [0-9]+ ms"), " after _ ms");
}

// A body without a length ends with the server's TLS close_notify. Wine's
// Schannel never reports that alert, so curl takes the close that follows for
// a cut ("missing close_notify") and fails the transfer; Windows ends it.
bool close_notify_is_lost() { return running_under_wine(); }

// Options that trust the test CA of `pki` and read no proxy or other setting
// from the environment.
ClientOptions trusting(const TestPki& pki) {
  ClientOptions options;
  options.ca_bundle = pki.ca();
  // An environment lookup that always finds nothing, so the test machine's proxy variables cannot
  // reach the client; the proxy test replaces it for each case.
  options.env = [](std::string_view) { return std::optional<std::string>(); };
  return options;
}

// Served as setup.exe and signed once per suite; the download tests compare the fetched bytes with
// it.
constexpr const char* installer_body = "MZ\x90\x03 pretend NSIS installer body with some length to it";

// One PKI, folder, signing key, signature and HTTPS server are shared by every test in the suite;
// they are created on the heap in SetUpTestSuite and deleted in reverse order in
// TearDownTestSuite.
class UpdaterHttp : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An exception is kept here rather than thrown out of suite setup; each test then fails in
    // SetUp with its text.
    try {
      pki_ = new TestPki();
      dir_ = new TempFolder();
      key_ = new MinisignKey(dir_->path(), "release");
      write_file(dir_->path() / "setup.exe", installer_body);
      // Signs the file written just above; manifest() and every download case use this signature,
      // so tampered.exe or any other changed body fails verification.
      signature_ = new std::string(test_support::b64(key_->sign(dir_->path() / "setup.exe", false)));
      // Built last because it serves the folder and uses the PKI created before it.
      server_ = new UpdateServer(*pki_, dir_->path());
    } catch (const std::exception& e) {
      setup_error_ = e.what();
    }
  }
  void SetUp() override {
    // Failing in SetUp stops the test before its body, so no test reaches a member that is still
    // null.
    if (!setup_error_.empty()) FAIL() << "fixture: " << setup_error_;
  }
  static void TearDownTestSuite() {
    // Deleting the pointers that a failed setup left null does nothing.
    delete server_;
    delete signature_;
    delete key_;
    delete dir_;
    delete pki_;
  }

  // Example: manifest("2.0.0", "/files/setup.exe") offers 2.0.0 for windows-x86_64 at the shared
  // server's setup.exe with the suite signature, which is newer than the current 1.1.2.
  static std::string manifest(const std::string& version, const std::string& download_path) {
    nlohmann::json m = {
        {"version", version},
        {"platforms", {{"windows-x86_64", {{"url", server_->url(download_path)}, {"signature", *signature_}}}}}};
    return m.dump();
  }

  // Files written here are served under /files/<name>, as the later put and manifest pairs show.
  static void put(const std::string& name, const std::string& content) { write_file(dir_->path() / name, content); }

  static ClientOptions client() { return trusting(*pki_); }

  // The current version 1.1.2 decides which manifests count as newer, and the folder of the
  // executable path becomes executable_folder, which is checked as /opt/velmor below.
  static Updater make_updater(const std::vector<std::string>& endpoints, ClientOptions options = client()) {
    UpdaterState state;
    for (const auto& e : endpoints) {
      auto parsed = url::parse(e);
      EXPECT_TRUE(parsed) << e;
      state.settings.endpoints.push_back(*parsed);
    }
    state.settings.pubkey = key_->pubkey_text();
    UpdaterInputs inputs;
    inputs.product_name = "Velmor AI";
    inputs.current_version = *semver::parse("1.1.2");
    inputs.process_args = {"/opt/velmor/velmor-desktop"};
    inputs.executable_path = [] { return Result<std::filesystem::path>("/opt/velmor/velmor-desktop"); };
    inputs.client = std::move(options);
    auto built = build_updater(state, std::move(inputs));
    EXPECT_TRUE(built);
    return *built;
  }

  // The server and its request log are shared by every test, so callers compare counts taken
  // before and after, or use a path no other test requests.
  static std::size_t requests_for(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server_->requests()) {
      if (r["path"] == path) ++n;
    }
    return n;
  }

  static inline TestPki* pki_ = nullptr;
  static inline std::string setup_error_;
  static inline TempFolder* dir_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline std::string* signature_ = nullptr;
  static inline UpdateServer* server_ = nullptr;
};

// Checks the request on the wire: HTTP/1.1, Accept application/json, a fixed User-Agent, and no
// Accept-Encoding or Cookie header.
TEST_F(UpdaterHttp, CheckRequestHeadersAndProtocol) {
  put("headers.json", manifest("2.0.0", "/files/setup.exe"));
  auto outcome = check(make_updater({server_->url("/files/headers.json")}));
  ASSERT_TRUE(outcome) << outcome.error().text;
  ASSERT_TRUE(outcome->has_value());
  nlohmann::json seen;
  for (const auto& r : server_->requests()) {
    if (r["path"] == "/files/headers.json") seen = r;
  }
  ASSERT_FALSE(seen.is_null());
  // Wine's Schannel offers no ALPN; Windows' does.
  if (!running_under_wine()) {
    EXPECT_EQ(seen["alpn"], "http/1.1");
  }
  EXPECT_EQ(seen["version"], "HTTP/1.1");
  std::map<std::string, std::string> headers;
  // Each recorded header is a [name, value] pair; a repeated name keeps its last value here.
  for (const auto& h : seen["headers"]) headers[h[0].get<std::string>()] = h[1].get<std::string>();
  EXPECT_EQ(headers["Accept"], "application/json");
  EXPECT_EQ(headers["User-Agent"], "velmor-updater/1.0.0");
  EXPECT_EQ(headers.count("Accept-Encoding"), 0u);
  EXPECT_EQ(headers.count("Cookie"), 0u);
}

TEST_F(UpdaterHttp, EndpointOutcomes) {
  put("newer.json", manifest("2.0.0", "/files/setup.exe"));
  put("same.json", manifest("1.1.2", "/files/setup.exe"));
  put("noversion.json", R"({"platforms": {}})");
  put("page.html", "<!doctype html><html><body>hello</body></html>");
  put("old-linux.json", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/a","signature":"s"}}})");
  const std::string unreachable = "https://127.0.0.1:1/latest.json";
  const std::string could_not = "Could not fetch a valid release JSON from the remote";

  // The error of a lone unreachable endpoint, to compare with below.
  auto lone = check(make_updater({unreachable}));
  ASSERT_FALSE(lone);
  const std::string connection_error = lone.error().text;

  struct Case {
    std::string name;
    std::vector<std::string> endpoints;
    // Update: the check finds an update; NoUpdate: it succeeds without one; Fails: it returns an
    // error.
    enum { Update, NoUpdate, Fails } expect;
    std::string error;  // exact text, when known
  };
  // Endpoints are tried in order. A 204 ends the check with no update before the later manifest is
  // read. A 404 or a manifest without a version moves on to the next endpoint. A 200 whose body
  // never arrives fails at once. A 404 head without a body leaves the earlier connection error as
  // the result.
  const std::vector<Case> cases = {
      {"204 means no update", {server_->url("/status/204"), server_->url("/files/newer.json")}, Case::NoUpdate, ""},
      {"404 at the only endpoint", {server_->url("/status/404")}, Case::Fails, could_not},
      {"unreachable then 500 keeps the connection error",
       {unreachable, server_->url("/status/500")},
       Case::Fails,
       connection_error},
      {"404 then a manifest", {server_->url("/status/404"), server_->url("/files/newer.json")}, Case::Update, ""},
      {"manifest without version, then a valid one",
       {server_->url("/files/noversion.json"), server_->url("/files/newer.json")},
       Case::Update,
       ""},
      {"manifest without version only",
       {server_->url("/files/noversion.json")},
       Case::Fails,
       "missing field `version`"},
      {"unreachable, then a manifest clears the error",
       {unreachable, server_->url("/files/newer.json")},
       Case::Update,
       ""},
      {"ten redirects are followed", {server_->url("/redirect/10/files/newer.json")}, Case::Update, ""},
      {"a 200 head whose body never comes ends the check at once",
       {server_->url("/headonly/200/newer.json"), server_->url("/files/newer.json")},
       Case::Fails,
       ""},
      {"a 404 head whose body never comes records nothing",
       {unreachable, server_->url("/headonly/404/newer.json")},
       Case::Fails,
       connection_error},
      {"a 204 head whose connection drops is no update",
       {server_->url("/headonly/204/newer.json"), server_->url("/files/newer.json")},
       Case::NoUpdate,
       ""},
      {"same version", {server_->url("/files/same.json")}, Case::NoUpdate, ""},
      {"older version without a matching platform still fails",
       {server_->url("/files/old-linux.json")},
       Case::Fails,
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
       "`platforms` object"},
  };
  for (const auto& c : cases) {
    auto outcome = check(make_updater(c.endpoints));
    switch (c.expect) {
      case Case::Update:
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().text;
        EXPECT_TRUE(outcome->has_value()) << c.name;
        break;
      case Case::NoUpdate:
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().text;
        EXPECT_FALSE(outcome->has_value()) << c.name;
        break;
      case Case::Fails:
        ASSERT_FALSE(outcome) << c.name;
        if (!c.error.empty()) {
          // Texts are compared only when a row gives one, with elapsed times masked on both sides.
          EXPECT_EQ(without_elapsed_time(outcome.error().text), without_elapsed_time(c.error)) << c.name;
        }
        break;
    }
  }
}

// An HTML body under status 200 ends the check with a decode error; the unchanged request count
// shows the second endpoint was never asked.
TEST_F(UpdaterHttp, HtmlUnder200EndsTheCheckAtOnce) {
  put("page.html", "<!doctype html><html><body>hello</body></html>");
  put("second.json", manifest("2.0.0", "/files/setup.exe"));
  const std::size_t before = requests_for("/files/second.json");
  auto outcome = check(make_updater({server_->url("/files/page.html"), server_->url("/files/second.json")}));
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().text.find("error decoding response body"), std::string::npos) << outcome.error().text;
  EXPECT_EQ(requests_for("/files/second.json"), before);
}

// Ten redirects succeed in EndpointOutcomes; the eleventh makes the check fail with an error that
// mentions redirects.
TEST_F(UpdaterHttp, ElevenRedirectsFail) {
  put("far.json", manifest("2.0.0", "/files/setup.exe"));
  auto outcome = check(make_updater({server_->url("/redirect/11/files/far.json")}));
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().text.find("redirect"), std::string::npos) << outcome.error().text;
}

// A body cut short ends the check, and the next endpoint never receives a request.
TEST_F(UpdaterHttp, CutManifestBodyEndsTheCheck) {
  put("cut.json", manifest("2.0.0", "/files/setup.exe"));
  put("after-cut.json", manifest("2.0.0", "/files/setup.exe"));
  auto outcome = check(make_updater({server_->url("/cut/cut.json"), server_->url("/files/after-cut.json")}));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(requests_for("/files/after-cut.json"), 0u);
}

TEST_F(UpdaterHttp, UntrustedCertificateIsNoResponse) {
  put("trusted.json", manifest("2.0.0", "/files/setup.exe"));
  ClientOptions system_store = client();
  // Without the CA bundle the client relies on the system store, which does not contain the test
  // CA.
  system_store.ca_bundle.reset();
  auto outcome = check(make_updater({server_->url("/files/trusted.json")}, system_store));
  if (!test_support::system_store_is_checked()) GTEST_SKIP() << "wine's Schannel takes any certificate";
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().text.find("certificate"), std::string::npos) << outcome.error().text;
}

// Fetches the server's /files/latest.json; its body into `body` if given.
Result<ResponseHead> fetch_from(const UpdateServer& server, const ClientOptions& options, std::string* body = nullptr) {
  Request request;
  request.url = server.url("/files/latest.json");
  BodyHandler handler;
  handler.on_head = [](const ResponseHead&) { return true; };
  handler.on_chunk = [body](std::span<const std::uint8_t> chunk) {
    if (body != nullptr) body->append(chunk.begin(), chunk.end());
  };
  return fetch(request, options, handler);
}

// A certificate whose revocation list cannot be fetched (no server at its
// address, as behind an offline network or a TLS-inspecting proxy): Windows'
// Schannel fails the handshake with the revocation server offline unless
// revocation is checked on a best-effort basis. Wine's Schannel checks no
// revocation either way, and OpenSSL on Linux none unless asked to, so there
// the case shows only that such a certificate is taken.
TEST(UpdaterTls, AnUnreachableRevocationListDoesNotStopTheRequest) {
  TestPki pki("http://127.0.0.1:9/velmor-test.crl");
  TempFolder dir;
  write_file(dir.path() / "latest.json", "{}");
  UpdateServer server(pki, dir.path());
  std::string body;
  // Status 200 and the complete body show the handshake finished even though the revocation list
  // could not be reached.
  const auto head = fetch_from(server, trusting(pki), &body);
  ASSERT_TRUE(head.has_value()) << head.error().text;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(body, "{}");
}

// Certificate checks stay on (CURLOPT_SSL_VERIFYPEER, CURLOPT_SSL_VERIFYHOST):
// a server whose certificate another authority signed, or one made out for
// another name, gets no request. Under wine too: with a CA file, curl checks
// the chain and the name itself (DNS names only, so the server is asked for
// by the name localhost there).
TEST(UpdaterTls, AServerThatTheCaDoesNotVouchForIsRefused) {
  TestPki pki;
  TestPki stranger;
  // Its certificate is made out only for other.test, while the server is asked for under its own
  // name.
  TestPki other_name({}, "DNS:other.test");
  TempFolder dir;
  write_file(dir.path() / "latest.json", "{}");
  const struct {
    const char* what;
    const TestPki& server_pki;
    const TestPki& client_ca;
  } cases[] = {
      {"the CA that signed it", pki, pki},
      {"another authority's CA", pki, stranger},
      {"a certificate for other.test", other_name, other_name},
  };
  for (const auto& c : cases) {
    UpdateServer server(c.server_pki, dir.path());
    const auto head = fetch_from(server, trusting(c.client_ca));
    // The first row is the control, with the right CA and the right name, so the refusals in the
    // other rows come from the certificate and not from the setup.
    if (&c == &cases[0]) {
      ASSERT_TRUE(head.has_value()) << c.what << ": " << head.error().text;
      EXPECT_EQ(head->status, 200);
      continue;
    }
    ASSERT_FALSE(head.has_value()) << c.what;
    // An empty request log shows the connection was refused during the handshake, before any HTTP
    // request was sent.
    EXPECT_TRUE(server.requests().empty()) << c.what << ": no request reached it";
  }
}

// The options themselves, recorded on their way to curl: the peer and the
// name checked, and on Windows revocation checked on a best-effort basis,
// no more lenient than that (not CURLSSLOPT_NO_REVOKE). Wine's Schannel
// checks no revocation at all, so only the option shows it there.
TEST(UpdaterTls, TheCertificateOptionsAsCurlIsGivenThem) {
  // Static, so the lambda stored in curl_calls can reach it without a capture.
  static std::vector<std::pair<CURLoption, long>> given;
  given.clear();
  const CurlCalls saved = curl_calls();
  curl_calls().set_tls_option = [](CURL* curl, CURLoption option, long value) {
    given.emplace_back(option, value);
    // Still forwards each option to curl, so the fetch runs as it would without the hook.
    return curl_easy_setopt(curl, option, value);
  };
  TestPki pki;
  TempFolder dir;
  write_file(dir.path() / "latest.json", "{}");
  UpdateServer server(pki, dir.path());
  const auto head = fetch_from(server, trusting(pki));
  // The hooks are put back right after the fetch, before any assertion can return early, so later
  // tests get the unhooked calls.
  curl_calls() = saved;
  ASSERT_TRUE(head.has_value()) << head.error().text;
  // EXPECT_EQ compares the whole vector, so order, count and values must all match; for curl, a
  // VERIFYHOST of 2 means the host name is checked against the certificate.
  std::vector<std::pair<CURLoption, long>> expected = {{CURLOPT_SSL_VERIFYPEER, 1L}, {CURLOPT_SSL_VERIFYHOST, 2L}};
#ifdef _WIN32
  expected.emplace_back(CURLOPT_SSL_OPTIONS, 8L);  // CURLSSLOPT_REVOKE_BEST_EFFORT, (1<<3)
#endif
  EXPECT_EQ(given, expected);
}

TEST_F(UpdaterHttp, AvailableUpdateCarriesTheUpdaterValues) {
  // The manifest's version has a leading v and build metadata; release.version below drops the v,
  // while manifest_value keeps the raw text.
  put("full.json", manifest("v2.0.0+5", "/files/setup.exe"));
  auto updater = make_updater({server_->url("/files/full.json")});
  updater.headers = {{"X-Extra", "1"}};
  auto outcome = check(updater);
  ASSERT_TRUE(outcome && outcome->has_value());
  // The update keeps the values the check saw, not later changes of the updater.
  updater.headers.clear();
  updater.product_name.clear();
  const AvailableUpdate& u = **outcome;
  EXPECT_EQ(u.release.current_version, "1.1.2");
  EXPECT_EQ(u.release.version, "2.0.0+5");
  // Target is "windows" even though the manifest's platform key is windows-x86_64.
  EXPECT_EQ(u.release.target, "windows");
  EXPECT_EQ(u.release.download_address.href(), server_->url("/files/setup.exe"));
  EXPECT_EQ(u.release.signature, *signature_);
  EXPECT_EQ(u.release.manifest_value["version"], "v2.0.0+5");
  ASSERT_NE(u.updater, nullptr);
  EXPECT_EQ(u.updater->product_name, "Velmor AI");
  EXPECT_EQ(u.updater->headers, (Headers{{"X-Extra", "1"}}));  // the check's own Accept is not carried
  // Derived from the executable path "/opt/velmor/velmor-desktop" given in make_updater.
  EXPECT_EQ(u.updater->executable_folder, "/opt/velmor");
}

// Builds an AvailableUpdate by hand with only what download reads: the address, the signature, and
// an updater holding the public key, client options and headers, with no check run.
AvailableUpdate update_for(const std::string& address, const std::string& signature, const std::string& pubkey,
                           ClientOptions options, Headers headers = {}) {
  Updater found_by;
  found_by.headers = std::move(headers);
  found_by.settings.pubkey = pubkey;
  found_by.client = std::move(options);
  AvailableUpdate u;
  u.release.download_address = *url::parse(address);
  u.release.signature = signature;
  u.updater = std::make_shared<const Updater>(std::move(found_by));
  return u;
}

TEST_F(UpdaterHttp, DownloadOutcomes) {
  // The installer bytes plus a suffix, so the suite signature no longer matches this file.
  put("tampered.exe", std::string(installer_body) + "tampered");
  struct Case {
    std::string name;
    std::string path;
    std::string error;  // empty: the verified bytes
  };
  // A failed status reports its status line; 599 has no reason phrase, so the text says <unknown
  // status code>; a 404 whose body never arrives still reports its status here.
  const std::vector<Case> cases = {
      {"plain download", "/files/setup.exe", ""},
      {"no Content-Length", "/nolength/setup.exe", ""},
      {"Content-Length with a plus sign", "/pluslength/setup.exe", ""},
      {"redirected ten times", "/redirect/10/files/setup.exe", ""},
      {"404", "/status/404", "Download request failed with status: 404 Not Found"},
      {"500", "/status/500", "Download request failed with status: 500 Internal Server Error"},
      {"unknown code", "/status/599", "Download request failed with status: 599 <unknown status code>"},
      {"404 whose body never comes", "/headonly/404/setup.exe", "Download request failed with status: 404 Not Found"},
      {"signature does not match", "/files/tampered.exe", "The signature verification failed"},
  };
  for (const auto& c : cases) {
    auto bytes = download(update_for(server_->url(c.path), *signature_, key_->pubkey_text(), client()), {}, {});
    // Under wine a body without a length fails (see close_notify_is_lost), so that case only
    // expects a failure there.
    if (c.path.starts_with("/nolength/") && close_notify_is_lost()) {
      EXPECT_FALSE(bytes) << c.name;
      continue;
    }
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << c.name << ": " << bytes.error().text;
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), installer_body) << c.name;
    } else {
      ASSERT_FALSE(bytes) << c.name;
      EXPECT_EQ(bytes.error().text, c.error) << c.name;
    }
  }
}

TEST_F(UpdaterHttp, DownloadFailuresWithoutResponse) {
  // These fail without a usable status, so their errors must not read like a failed status: a cut
  // body, a 200 head with no body, and eleven redirects.
  for (const std::string path : {"/cut/setup.exe", "/headonly/200/setup.exe", "/redirect/11/files/setup.exe"}) {
    auto bytes = download(update_for(server_->url(path), *signature_, key_->pubkey_text(), client()), {}, {});
    ASSERT_FALSE(bytes) << path;
    EXPECT_EQ(bytes.error().text.find("Download request failed"), std::string::npos) << bytes.error().text;
  }
  // A stalled transfer ends after the stall time instead of waiting forever.
  ClientOptions quick = client();
  // A one-second stall time keeps the test short on a path that never finishes its body.
  quick.stall_time = std::chrono::seconds(1);
  auto stalled = download(update_for(server_->url("/stall"), *signature_, key_->pubkey_text(), quick), {}, {});
  EXPECT_FALSE(stalled);
  // A body above the limit is refused.
  ClientOptions small = client();
  // 8 bytes is below the length of the installer body, so the download is refused for exceeding
  // the limit.
  small.max_body_bytes = 8;
  auto large = download(update_for(server_->url("/files/setup.exe"), *signature_, key_->pubkey_text(), small), {}, {});
  ASSERT_FALSE(large);
  EXPECT_NE(large.error().text.find("limit"), std::string::npos);
}

TEST_F(UpdaterHttp, DownloadCallbacksAndAccept) {
  std::uint64_t total = 0;
  std::vector<std::optional<std::uint64_t>> announced;
  int done = 0;
  auto u = update_for(server_->url("/files/setup.exe"), *signature_, key_->pubkey_text(), client());
  auto bytes = download(
      u,
      [&](std::size_t chunk, std::optional<std::uint64_t> length) {
        // done stays 0 in every chunk callback, so the finish callback runs only after the last
        // chunk.
        EXPECT_EQ(done, 0);
        total += chunk;
        announced.push_back(length);
      },
      [&] { ++done; });
  ASSERT_TRUE(bytes) << bytes.error().text;
  EXPECT_EQ(total, std::string(installer_body).size());
  EXPECT_EQ(done, 1);
  ASSERT_FALSE(announced.empty());
  // The first callback already carries the Content-Length of the body.
  EXPECT_EQ(announced.front(), std::string(installer_body).size());

  // No announced length: the callback gets none.
  announced.clear();
  u.release.download_address = *url::parse(server_->url("/nolength/setup.exe"));
  if (!close_notify_is_lost()) {
    ASSERT_TRUE(
        download(u, [&](std::size_t, std::optional<std::uint64_t> length) { announced.push_back(length); }, {}));
    ASSERT_FALSE(announced.empty());
    EXPECT_FALSE(announced.front().has_value());
  }

  // Returns the last Accept value sent to path and how many Accept headers were sent in all; names
  // are compared regardless of case, so the caller's "aCCePT" is found.
  auto accept_of_last = [&](const std::string& path) {
    std::string accept;
    int count = 0;
    for (const auto& r : server_->requests()) {
      if (r["path"] != path) continue;
      for (const auto& h : r["headers"]) {
        if (header_names_equal(h[0].get<std::string>(), "Accept")) {
          accept = h[1];
          ++count;
        }
      }
    }
    return std::pair{accept, count};
  };
  put("accept.exe", installer_body);
  auto plain = update_for(server_->url("/files/accept.exe"), *signature_, key_->pubkey_text(), client());
  ASSERT_TRUE(download(plain, {}, {}));
  // Downloads ask for application/octet-stream by default, unlike the check's application/json.
  EXPECT_EQ(accept_of_last("/files/accept.exe").first, "application/octet-stream");

  put("accept2.exe", installer_body);
  auto own = update_for(server_->url("/files/accept2.exe"), *signature_, key_->pubkey_text(), client(),
                        {{"aCCePT", "application/x-velmor"}});
  ASSERT_TRUE(download(own, {}, {}));
  const auto [value, count] = accept_of_last("/files/accept2.exe");
  EXPECT_EQ(value, "application/x-velmor");
  // A caller's Accept, in any case, replaces the default instead of being sent as a second header.
  EXPECT_EQ(count, 1);
}

// What a manifest from an https endpoint says is trusted for its transport
// alone, so a redirect to plain http must not reach the http server; the
// installer download may, since its signature is checked.
TEST_F(UpdaterHttp, HttpsManifestNeverContinuesOverPlainHttp) {
  // A plain HTTP server with no TLS, which must receive no manifest request in this test.
  UpdateServer plain(*pki_, dir_->path(), {.plain = true, .proxy_file = {}});
  put("plain.json", manifest("2.0.0", "/files/setup.exe"));
  put("second.json", manifest("2.0.0", "/files/setup.exe"));
  // The HTTPS server's /goto answers with a redirect to the address in to, here the plain server's
  // manifest.
  const std::string downgrade = server_->url("/goto?to=" + plain.url("/files/plain.json"));

  auto lone = check(make_updater({downgrade}));
  ASSERT_FALSE(lone) << "the plain manifest was taken";
  EXPECT_NE(lone.error().text.find("redirect from https to a plain address refused"), std::string::npos)
      << lone.error().text;

  // No response: recorded, the next endpoint is still asked, and a 404 there
  // leaves the recorded error in place.
  auto then_manifest = check(make_updater({downgrade, server_->url("/files/second.json")}));
  // The refused redirect counts as no response, so the next endpoint is still asked and its
  // manifest is taken.
  ASSERT_TRUE(then_manifest) << then_manifest.error().text;
  EXPECT_TRUE(then_manifest->has_value());
  auto then_404 = check(make_updater({downgrade, server_->url("/status/404")}));
  ASSERT_FALSE(then_404);
  // The 404 at the second endpoint leaves the refused redirect's error as the result.
  EXPECT_EQ(without_elapsed_time(then_404.error().text), without_elapsed_time(lone.error().text));

  EXPECT_TRUE(plain.requests().empty()) << plain.requests().size() << " request(s) reached the http server";

  put("via-plain.exe", installer_body);
  // The same redirect to plain HTTP is followed for the installer, because its signature is
  // verified afterwards.
  auto bytes = download(update_for(server_->url("/goto?to=" + plain.url("/files/via-plain.exe")), *signature_,
                                   key_->pubkey_text(), client()),
                        {}, {});
  ASSERT_TRUE(bytes) << bytes.error().text;
  // Exactly one request reaches the plain server, and it is the installer download.
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_EQ(plain.requests()[0]["path"], "/files/via-plain.exe");
}

TEST_F(UpdaterHttp, PlainHttpDownloadIsFetched) {
  UpdateServer plain(*pki_, dir_->path(), {.plain = true, .proxy_file = {}});
  auto bytes = download(update_for(plain.url("/files/setup.exe"), *signature_, key_->pubkey_text(), client()), {}, {});
  ASSERT_TRUE(bytes) << bytes.error().text;
}

TEST_F(UpdaterHttp, AddressesRefusedBeforeSending) {
  // Each address parses, but download refuses it before sending anything.
  for (const std::string address : {"ftp://127.0.0.1/setup.exe", "file:///etc/passwd", "data:,MZ"}) {
    auto parsed = url::parse(address);
    ASSERT_TRUE(parsed) << address;
    EXPECT_FALSE(download(update_for(address, "", "", client()), {}, {})) << address;
  }
}

TEST_F(UpdaterHttp, ProxiesFromTheEnvironment) {
  put("proxied.json", manifest("2.0.0", "/files/setup.exe"));
  // A plain server acting as the proxy; it serves proxied.json for whatever it is asked.
  UpdateServer proxy(*pki_, dir_->path(), {.plain = true, .proxy_file = "proxied.json"});
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::string dead_proxy = "http://127.0.0.1:1";
  // An .invalid host never resolves, so the check can only succeed when a proxy answers for it.
  const std::string endpoint = "http://updates.velmor.invalid/desktop/latest.json";

  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    bool through_proxy;
  };
  // Upper-case names win over lower case, HTTP_PROXY wins over all_proxy, HTTPS_PROXY is ignored
  // for an http endpoint, and NO_PROXY or no_proxy match the host, including by a leading-dot
  // suffix.
  const std::vector<Case> cases = {
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy_url}}, true},
      {"http_proxy", {{"http_proxy", proxy_url}}, true},
      {"upper case wins", {{"HTTP_PROXY", proxy_url}, {"http_proxy", dead_proxy}}, true},
      {"ALL_PROXY", {{"ALL_PROXY", proxy_url}}, true},
      {"all_proxy under HTTP_PROXY", {{"HTTP_PROXY", proxy_url}, {"all_proxy", dead_proxy}}, true},
      {"HTTPS_PROXY is not for http", {{"HTTPS_PROXY", proxy_url}}, false},
      {"NO_PROXY", {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "updates.velmor.invalid"}}, false},
      {"no_proxy", {{"HTTP_PROXY", proxy_url}, {"no_proxy", ".velmor.invalid"}}, false},
  };
  for (const auto& c : cases) {
    ClientOptions options = client();
    // The map is captured by value, so the lookup stays valid inside the updater built from these
    // options.
    options.env = [env = c.env](std::string_view name) -> std::optional<std::string> {
      if (auto it = env.find(std::string(name)); it != env.end()) return it->second;
      return std::nullopt;
    };
    const std::size_t before = proxy.requests().size();
    auto outcome = check(make_updater({endpoint}, options));
    EXPECT_EQ(outcome.has_value(), c.through_proxy) << c.name << (outcome ? "" : ": " + outcome.error().text);
    // The proxy is shared across cases, so only its new requests are counted.
    EXPECT_EQ(proxy.requests().size() - before, c.through_proxy ? 1u : 0u) << c.name;
  }
  // A request sent through a proxy carries the full address as its path.
  EXPECT_EQ(proxy.requests().front()["path"], endpoint);

  // The real environment, read by our code under its upper-case name.
  ClientOptions real = client();
  real.env = process_env;
  std::optional<test_support::EnvironmentOverride> environment(std::in_place);
  environment->set("HTTP_PROXY", proxy_url);
  auto through_env = check(make_updater({endpoint}, real));
  // Restores the real environment before the assertion, so a failure leaves no HTTP_PROXY set for
  // later tests.
  environment.reset();
  EXPECT_TRUE(through_env) << through_env.error().text;
}

}  // namespace
}  // namespace velmor::updater
