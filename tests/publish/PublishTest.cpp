// zelt-scan --publish against Debian's mosquitto on loopback, checked with
// a real subscriber (mosquitto_sub).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numeric>
#include <set>
#include <tuple>

#include "LocalBroker.h"
#include "ProcessRunner.h"

namespace {

using zelt::testing::Child;
using zelt::testing::LocalBroker;
using zelt::testing::RunProcess;
using zelt::testing::Subscriber;
using Lines = Subscriber::Lines;

const std::string kTopic = "fleet/car1";

std::string Url(const LocalBroker& broker, const std::string& scheme = "mqtt") {
    return scheme + "://127.0.0.1:" + std::to_string(broker.port()) + "/" + kTopic;
}

// The "reading" numbers of the readings received, in the order they came.
std::vector<int> Readings(const Lines& lines) {
    std::vector<int> readings;
    for (const auto& line : lines) {
        if (line.rfind(kTopic + " ", 0) == 0) {
            readings.push_back(nlohmann::json::parse(line.substr(kTopic.size() + 1))["reading"]);
        }
    }
    return readings;
}

TEST(PublishTest, EveryReadingArrivesAcrossABrokerRestart) {
    LocalBroker broker;
    broker.start();
    Subscriber subscriber(broker, kTopic);
    Child scan({ZELT_SCAN_PATH, "--watch", "0C,0D", "--count", "100", "--interval", "50",
                "--publish", Url(broker)},
               broker.folder() + "/scan.txt");
    ::usleep(1500000);
    broker.stop();
    ::usleep(1500000);
    broker.start();
    EXPECT_EQ(scan.stop(), 0);  // waits for its end

    // At least once: a reading in flight at the stop may come twice. The
    // status is said on the way out.
    const std::string offline = kTopic + "/status offline";
    const Lines lines =
        subscriber.await([&](const Lines& got) { return !got.empty() && got.back() == offline; });
    const auto readings = Readings(lines);
    EXPECT_EQ(std::set<int>(readings.begin(), readings.end()).size(), 100U);
    EXPECT_EQ(lines.back(), offline);
}

TEST(PublishTest, KilledRunLeavesItsQueueToTheNextRunInOrder) {
    LocalBroker broker;  // away while the first run reads
    const std::string spool = broker.folder() + "/spool";
    auto publishing = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--publish", Url(broker), "--spool", spool});
        return arguments;
    };
    Child running(publishing({ZELT_SCAN_PATH, "--watch", "0C", "--count", "0", "--interval", "20"}),
                  broker.folder() + "/scan.txt");
    auto queued = [&] {
        std::error_code notYet;  // until the first run made the folder
        const std::filesystem::directory_iterator files(spool, notYet);
        return static_cast<std::size_t>(
            std::count_if(begin(files), end(files),
                          [](const auto& file) { return file.path().extension() == ".msg"; }));
    };
    for (int tries = 0; tries < 200 && queued() < 10; ++tries) {
        ::usleep(20000);
    }
    running.stop(SIGKILL);
    const std::size_t left = queued();
    ASSERT_GE(left, 10U);

    broker.start();
    Subscriber subscriber(broker, kTopic);
    const auto result = RunProcess(ZELT_SCAN_PATH, publishing({"--watch", "0C", "--count", "1"}));
    EXPECT_EQ(result.exitCode, 0) << result.err;

    std::vector<int> expected(left);
    std::iota(expected.begin(), expected.end(), 1);
    expected.push_back(1);  // the second run's own reading comes after
    const auto lines =
        subscriber.await([&](const Lines& got) { return Readings(got).size() >= expected.size(); });
    EXPECT_EQ(Readings(lines), expected);
    EXPECT_EQ(queued(), 0U);
}

// A 1 KiB spool holds about three readings; the client's window holds the
// rest on their way, and none of those is a drop. One run per spool.
TEST(PublishTest, SmallSpoolDropsNothingThatArrivesAndASpoolHasOneRun) {
    LocalBroker broker;
    broker.start();
    Subscriber subscriber(broker, kTopic);
    const std::string spool = broker.folder() + "/spool";
    Child scan({ZELT_SCAN_PATH, "--watch", "0C,0D", "--count", "100", "--interval", "20",
                "--publish", Url(broker), "--spool", spool, "--spool-limit", "1024"},
               broker.folder() + "/scan.txt");
    for (int tries = 0; tries < 200 && !std::filesystem::exists(spool); ++tries) {
        ::usleep(20000);
    }
    const auto second = RunProcess(ZELT_SCAN_PATH, {"--watch", "0C", "--count", "1", "--publish",
                                                    Url(broker), "--spool", spool});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("another run uses the spool"), std::string::npos) << second.err;
    EXPECT_EQ(scan.stop(), 0);
    const auto lines =
        subscriber.await([](const Lines& got) { return Readings(got).size() >= 100; });
    const auto readings = Readings(lines);
    EXPECT_EQ(std::set<int>(readings.begin(), readings.end()).size(), 100U);
}

// A certificate made now serves as the broker's, the CA that vouches for it
// and the client's own.
TEST(PublishTest, ReportGoesOverTlsWithAClientCertificate) {
    LocalBroker broker;
    const std::string cert = broker.folder() + "/cert.pem";
    const std::string key = broker.folder() + "/key.pem";
    const auto made = RunProcess(
        "openssl",
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", cert});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    broker.start("allow_anonymous true\ncertfile " + cert + "\nkeyfile " + key + "\ncafile " +
                 cert + "\nrequire_certificate true\n");
    const std::string topic = kTopic + "/report";
    Subscriber subscriber(broker, topic, {"--cafile", cert, "--cert", cert, "--key", key});

    // Another key is refused before any connection.
    const std::string otherKey = broker.folder() + "/other.pem";
    ASSERT_EQ(RunProcess("openssl", {"genrsa", "-out", otherKey, "2048"}).exitCode, 0);
    const auto mismatched = RunProcess(
        ZELT_SCAN_PATH, {"--publish", Url(broker, "mqtts"), "--cert", cert, "--key", otherKey});
    EXPECT_EQ(mismatched.exitCode, 2);
    EXPECT_NE(mismatched.err.find("does not belong"), std::string::npos) << mismatched.err;

    const auto result = RunProcess(ZELT_SCAN_PATH, {"--publish", Url(broker, "mqtts"), "--ca-file",
                                                    cert, "--cert", cert, "--key", key});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto lines = subscriber.await([](const Lines& got) { return !got.empty(); });
    ASSERT_EQ(lines.size(), 1U);
    ASSERT_EQ(lines[0].rfind(topic + " ", 0), 0U) << lines[0];
    const auto json = nlohmann::json::parse(lines[0].substr(topic.size() + 1));
    EXPECT_EQ(json["schema"], 1);
    EXPECT_FALSE(json["ecus"].empty());
}

TEST(PublishTest, BadInputAndRefusedLoginFailInOneLineBeforeAnyReading) {
    LocalBroker closed;
    closed.start("allow_anonymous false\n");
    const std::tuple<std::vector<std::string>, int, const char*> cases[] = {
        {{"--publish", "mqtt://van:s3cret@127.0.0.1:70000/t"}, 2, "port"},
        {{"--publish", "mqtts://127.0.0.1/t", "--ca-file", "/nonexistent/ca.pem"}, 2, "CA file"},
        {{"--publish", "mqtt://127.0.0.1/t", "--ca-file", "/etc/hostname"}, 2, "mqtts://"},
        // TLS material checked up front, not after a failed handshake.
        {{"--publish", "mqtts://127.0.0.1/t", "--ca-file", "/etc/hostname"}, 2, "no PEM"},
        {{"--publish", "mqtts://127.0.0.1/t", "--ca-file", "/etc"}, 2, "directory"},
        {{"--publish", "mqtt://127.0.0.1/$SYS/t"}, 2, "'$'"},
        {{"--publish", "mqtt://van:s3cret%00@127.0.0.1/t"}, 2, "%00"},
        {{"--publish", "mqtt://van:s3cret@127.0.0.1:" + std::to_string(closed.port()) + "/t"},
         1,
         "refused"},
    };
    for (auto [arguments, exitCode, says] : cases) {
        arguments.insert(arguments.begin(), {"--watch", "0C", "--count", "1"});
        const auto result = RunProcess(ZELT_SCAN_PATH, arguments);
        EXPECT_EQ(result.exitCode, exitCode) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
        EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.err.find("s3cret"), std::string::npos) << result.err;
    }
}

}  // namespace
