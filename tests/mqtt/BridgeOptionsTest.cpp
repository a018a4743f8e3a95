// The bridge's command line, topic names and command payloads, in-process.
#include "BridgeOptions.h"
#include "DiscoveryConfigs.h"
#include "SwitchPayload.h"
#include "TopicNames.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace quenlo::mqtt;
using namespace std::string_literals;

// Puts a program name in front, since a real argv[0] holds one and the parser is given the same
// shape. The pointers in argv point into args, the function's own copy, so args must not grow or
// change once the loop below has started. Callers pass only what a user would type after the
// program name.
ParsedBridgeCommandLine Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quenlo-mqtt");
    std::vector<const char*> argv;
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    return ParseBridgeCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Writes text to a file in the temporary directory and returns its path; the caller removes it.
// The process ID in the name keeps test processes running side by side apart, but within one
// process a repeated name overwrites the earlier file.
std::string WriteFile(const std::string& name, const std::string& text) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("quenlo-mqtt-options-" + std::to_string(getpid()) + "-" + name);
    // Binary mode keeps bytes such as "\r\n" and a lone \xe9 as given. The unnamed stream closes
    // at the end of this statement, so the text is on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

// Each fragment is searched for on its own, so line breaks and indentation between fragments may
// change while the text inside one may not. Help counts as success: exit code 0, with the text on
// standard output.
TEST(MqttBridgeOptions, HelpShowsTheInterface) {
    const auto parsed = Parse({"--help"});
    EXPECT_EQ(parsed.exitCode, 0);
    for (const char* part :
         {"quenlo-mqtt --broker HOST[:PORT] [--every DURATION] [--spread DURATION] [--prefix "
          "TOPIC]",
          "[--ha-discovery[=PREFIX]] [--client-id ID] [--username USER --password-file FILE]",
          "[--cafile FILE [--cert FILE --key FILE]] [--commands [--switch-gap DURATION]]",
          "[--targets FILE] [--connect-timeout DURATION]", "[--read-timeout DURATION]",
          "[--broker-timeout DURATION] [--broker-retry DURATION] [MODULE...]"})
        EXPECT_NE(parsed.standardOutput.find(part), std::string::npos) << parsed.standardOutput;
}

TEST(MqttBridgeOptions, DefaultsAndDerivedValues) {
    // The shortest valid line: a broker and one module. Its result is read again further down for
    // the broker's time-outs and the module's port, so it has to stay the pure default case.
    const auto plain = Parse({"--broker", "127.0.0.1", "127.0.0.1"});
    ASSERT_TRUE(plain.options) << plain.standardError;
    // Without --cafile the port falls back to 1883; the full command line at the end of this test
    // adds --cafile and gets 8883.
    EXPECT_EQ(plain.options->broker.port, 1883);
    EXPECT_EQ(plain.options->everySeconds, 10);
    EXPECT_FALSE(plain.options->spreadSeconds); // the sampler's default: half of --every
    EXPECT_EQ(plain.options->prefix, "quenlo");
    EXPECT_FALSE(plain.options->discoveryPrefix);
    EXPECT_FALSE(plain.options->commands);
    EXPECT_EQ(plain.options->switchGap, std::chrono::milliseconds(1000));
    EXPECT_TRUE(plain.options->broker.clientId.starts_with("quenlo-mqtt-quenlo-"))
        << plain.options->broker.clientId;
    EXPECT_EQ(plain.options->limits.connectTimeout.count(), 300);
    EXPECT_EQ(plain.options->limits.readTimeout.count(), 5000);
    // From 0, the burst, to the whole interval.
    for (const char* spread : {"0", "2.5"}) {
        // Both ends of the range are accepted here: 0, and 2.5 with --every 2.5. Above the
        // interval is an error, as with 1.5 against --every 1 in the bad command lines.
        const auto parsed =
            Parse({"--broker", "127.0.0.1", "--every", "2.5", "--spread", spread, "m"});
        ASSERT_TRUE(parsed.options) << parsed.standardError;
        EXPECT_EQ(parsed.options->spreadSeconds, std::stod(spread));
    }
    const auto site = Parse({"--broker", "127.0.0.1", "--prefix", "site/hall:b", "127.0.0.1"});
    ASSERT_TRUE(site.options) << site.standardError;
    // Two installs on one broker must not share it: the machine is part of it.
    const std::string& id = site.options->broker.clientId;
    // The prefix is part of the generated ID, with its slash and colon turned into underscores:
    // site/hall:b gives site_hall_b.
    EXPECT_TRUE(id.starts_with("quenlo-mqtt-site_hall_b-")) << id;
    // The size passed is one less than the zeroed buffer, so host stays terminated even when the
    // name fills it.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // The first eight characters are enough to look for, so the ID may shorten the host name.
    // substr copes with a name shorter than eight.
    EXPECT_NE(id.find(std::string(host).substr(0, 8)), std::string::npos) << id;
    std::string machine;
    // Checked where the file exists and holds a word; elsewhere the machine part is left untested
    // instead of failing.
    if (std::ifstream("/etc/machine-id") >> machine) {
        EXPECT_NE(id.find(machine.substr(0, 8)), std::string::npos) << id;
    }
    const auto named = Parse({"--broker", "127.0.0.1", "--client-id", "boiler.bridge-2", "m"});
    ASSERT_TRUE(named.options) << named.standardError;
    // An ID given by the user is taken unchanged, with no prefix, host or machine added.
    EXPECT_EQ(named.options->broker.clientId, "boiler.bridge-2");
    // The word after a bare --ha-discovery is a module, never the prefix.
    const auto bare =
        Parse({"--broker", "127.0.0.1", "--ha-discovery", "127.0.0.1:2000", "127.0.0.1:2001"});
    ASSERT_TRUE(bare.options) << bare.standardError;
    // The prefix falls back to homeassistant, and both addresses still count as modules. Another
    // prefix needs the equals sign, as in the next case.
    EXPECT_EQ(bare.options->discoveryPrefix, "homeassistant");
    EXPECT_EQ(bare.options->modules.size(), 2u);
    const auto given = Parse({"--broker", "127.0.0.1", "--ha-discovery=site-ha", "m"});
    ASSERT_TRUE(given.options) << given.standardError;
    EXPECT_EQ(given.options->discoveryPrefix, "site-ha");
    // Zero is a valid gap and must not be mistaken for an option left out, which gives 1000 ms.
    const auto noGap = Parse({"--broker", "127.0.0.1", "--switch-gap", "0", "127.0.0.1"});
    ASSERT_TRUE(noGap.options) << noGap.standardError;
    EXPECT_EQ(noGap.options->switchGap, std::chrono::milliseconds(0));
    EXPECT_EQ(plain.options->broker.connectTimeout, std::chrono::milliseconds(10000));
    EXPECT_EQ(plain.options->broker.retryDelay, std::chrono::milliseconds(1000));
    // One value with a unit and one without: 250ms and a bare 20 are both read as milliseconds.
    const auto quick = Parse({"--broker", "127.0.0.1", "--broker-timeout", "250ms",
                              "--broker-retry", "20", "127.0.0.1"});
    ASSERT_TRUE(quick.options) << quick.standardError;
    EXPECT_EQ(quick.options->broker.connectTimeout, std::chrono::milliseconds(250));
    EXPECT_EQ(quick.options->broker.retryDelay, std::chrono::milliseconds(20));
    EXPECT_EQ(plain.options->modules.at(0).port, 2000);

    // The line ending is no part of the password: the eight bytes written here come back as the
    // six of "secret".
    const std::string password = WriteFile("password", "secret\r\n");
    // Covers what a targets file may hold besides addresses: a comment line, an empty line,
    // leading blanks and a comment after an address. Two modules remain, the second on the default
    // port 2000.
    const std::string targets =
        WriteFile("targets", "# site\n127.0.0.1:2001\n\n  127.0.0.1  # b\n");
    const auto full =
        Parse({"--broker", "127.0.0.1", "--cafile", "ca.crt", "--username", "u", "--password-file",
               password, "--targets", targets, "127.0.0.1:2002", "--ha-discovery"});
    ASSERT_TRUE(full.options) << full.standardError;
    EXPECT_EQ(full.options->broker.port, 8883);
    EXPECT_EQ(full.options->broker.password, "secret");
    EXPECT_EQ(full.options->discoveryPrefix, "homeassistant");
    // Stops the test here on a wrong count, as the indexing below would otherwise run past the
    // end. The two modules of the file come first, then the one on the command line.
    ASSERT_EQ(full.options->modules.size(), 3u);
    EXPECT_EQ(full.options->modules[0].Label(), "127.0.0.1:2001");
    EXPECT_EQ(full.options->modules[1].Label(), "127.0.0.1:2000");
    EXPECT_EQ(full.options->modules[2].Label(), "127.0.0.1:2002");
    std::filesystem::remove(password);
    std::filesystem::remove(targets);
}

// Durations with units as every program takes them; a bare number keeps its old unit.
TEST(MqttBridgeOptions, TimeOptionsTakeDurationsWithUnits) {
    // The units are converted to what each field holds: 1m becomes 60 in everySeconds, while 2s
    // becomes 2000 in the millisecond time-outs. The spread of 30 s is allowed because it is
    // checked against the converted 60 s.
    const auto parsed =
        Parse({"--broker", "127.0.0.1", "--every", "1m", "--spread", "30s", "--connect-timeout",
               "2s", "--read-timeout", "1500ms", "--commands", "--switch-gap", "2s", "m"});
    ASSERT_TRUE(parsed.options) << parsed.standardError;
    EXPECT_EQ(parsed.options->everySeconds, 60);
    EXPECT_EQ(parsed.options->spreadSeconds, 30);
    EXPECT_EQ(parsed.options->limits.connectTimeout.count(), 2000);
    EXPECT_EQ(parsed.options->limits.readTimeout.count(), 1500);
    EXPECT_EQ(parsed.options->switchGap.count(), 2000);
    const auto bare = Parse({"--broker", "127.0.0.1", "--commands", "--switch-gap", "250", "m"});
    ASSERT_TRUE(bare.options) << bare.standardError;
    EXPECT_EQ(bare.options->switchGap.count(), 250);
}

// The ranges the programs share: --every to 10^9 s, the time-outs to 2^31 - 1 ms.
TEST(MqttBridgeOptions, SharedOptionsTakeTheProgramsCommonRanges) {
    // 1000000000 and 2147483647 are the upper ends themselves. 86401 s and 3600001 ms lie just
    // above a day and an hour, so a lower limit of that size on these options would show up here.
    // --switch-gap and the --broker time options do stop at 3600000.
    const auto parsed =
        Parse({"--broker", "127.0.0.1", "--every", "1000000000", "--spread", "86401",
               "--connect-timeout", "2147483647", "--read-timeout", "3600001", "m"});
    ASSERT_TRUE(parsed.options) << parsed.standardError;
    EXPECT_EQ(parsed.options->everySeconds, 1e9);
    EXPECT_EQ(parsed.options->spreadSeconds, 86401);
    EXPECT_EQ(parsed.options->limits.connectTimeout.count(), 2147483647);
    EXPECT_EQ(parsed.options->limits.readTimeout.count(), 3600001);
}

// One command line that must be refused. The arguments leave out the program name, which Parse
// adds, and the message may be any part of the error text.
struct BadLine {
    std::vector<std::string> args;
    std::string message; // in the error
};

// Every case must yield no options, exit code 2 and its message on standard error. Cases come from
// the table and from three loops that append to it, and one final loop runs them all.
TEST(MqttBridgeOptions, BadCommandLinesExitWithUsage) {
    // Port 99999 is above 65535 and stands on the second line, so the error has to carry ":2: ".
    const std::string badTargets = WriteFile("bad-targets", "127.0.0.1\n127.0.0.1:99999\n");
    // Names and addresses end in one set of IDs: any two alike are refused, naming both lines.
    const std::string sameName =
        WriteFile("same-name", "boiler = 127.0.0.1:2000\nboiler = 127.0.0.1:2001\n");
    const std::string nameLikeAddress =
        WriteFile("name-like-address", "127_0_0_1_2000 = 127.0.0.1:2001\n127.0.0.1:2000\n");
    // The names differ, but the second address has no port and gets 2000, so both lines mean the
    // same module.
    const std::string twoNames = WriteFile("two-names", "a = 127.0.0.1:2000\nb = 127.0.0.1\n");
    // The bridge's own topics lie under prefix/bridge/, so a module with the ID bridge would share
    // that branch.
    const std::string bridgeName = WriteFile("bridge-name", "bridge = 127.0.0.1:2000\n");
    // \xe9 on its own is é in Latin-1 but an incomplete sequence in UTF-8. The comment line counts
    // towards the line number, hence the 3 in the expected message.
    const std::string latin1Targets =
        WriteFile("latin1-targets", "127.0.0.1\n# chaufferie\nchaufferie-\xe9:2000\n");
    // Where a range is quoted, its limits are part of the expected text, so changing one means
    // changing the cases here. For --spread the upper limit follows --every: 5s gives "0 to 5".
    // 1h1ms is 3600001 ms, one above the limit for --switch-gap. "m" and "m:2000" clash because
    // 2000 is the default port.
    std::vector<BadLine> cases{
        {{"127.0.0.1"}, "--broker is required"},
        {{"--broker", "127.0.0.1"}, "no module"},
        {{"--broker", "127.0.0.1", "--every", "nan", "m"}, "nan"},
        {{"--broker", "127.0.0.1", "--every", "0", "m"}, "--every"},
        {{"--broker", "127.0.0.1", "--spread", "-1", "m"}, "--spread"},
        {{"--broker", "127.0.0.1", "--spread", "nan", "m"}, "nan"},
        {{"--broker", "127.0.0.1", "--spread", "1sec", "m"}, "not a number"},
        {{"--broker", "127.0.0.1", "--every", "5s", "--spread", "6s", "m"},
         "--spread: \"6s\" is not a number from 0 to 5 (seconds) or a duration"},
        {{"--broker", "127.0.0.1", "--commands", "--switch-gap", "1h1ms", "m"},
         "--switch-gap: \"1h1ms\" is not a number from 0 to 3600000 (milliseconds)"},
        {{"--broker", "127.0.0.1", "--spread", "", "m"}, "--spread"},
        {{"--broker", "127.0.0.1", "--every", "1", "--spread", "1.5", "m"},
         "--spread: \"1.5\" is not a number from 0 to 1"},
        // Every number is read whole and strictly, as the other programs read theirs.
        {{"--broker", "127.0.0.1", "--every", " 10", "m"},
         "--every: \" 10\" is not a number from 0.05 to 1000000000"},
        {{"--broker", "127.0.0.1", "--every", "0x10", "m"},
         "--every: \"0x10\" is not a number from 0.05 to 1000000000"},
        {{"--broker", "127.0.0.1", "--every", "+10", "m"},
         "--every: \"+10\" is not a number from 0.05 to 1000000000"},
        {{"--broker", "127.0.0.1", "--spread", "0x1", "m"}, "--spread: \"0x1\" is not a number"},
        {{"--broker", "127.0.0.1", "--connect-timeout", "+300", "m"},
         "--connect-timeout: \"+300\" is not a number from 1 to 2147483647"},
        {{"--broker", "127.0.0.1", "--read-timeout", "2147483648", "m"},
         "--read-timeout: \"2147483648\" is not a number from 1 to 2147483647"},
        {{"--broker", "127.0.0.1", "--password-file", "/nonexistent", "m"}, "--username"},
        {{"--broker", "127.0.0.1", "--username", "u", "--password-file", "/nonexistent", "m"},
         "/nonexistent"},
        {{"--broker", "127.0.0.1", "--cert", "c", "m"}, "--cafile"},
        {{"--broker", "127.0.0.1", "--cafile", "a", "--cert", "c", "m"}, "--key"},
        {{"--broker", "127.0.0.1", "--prefix", "site/#", "m"}, "wildcard"},
        {{"--broker", "127.0.0.1", "--prefix", "", "m"}, "empty"},
        {{"--broker", "127.0.0.1", "m", "m:2000"}, "given twice"},
        {{"--broker", "127.0.0.1", "a.b", "a_b"}, "share the topic ID a_b_2000"},
        {{"--broker", "127.0.0.1", "--targets", sameName},
         "boiler = 127.0.0.1:2000 and boiler = 127.0.0.1:2001 share the topic ID boiler"},
        {{"--broker", "127.0.0.1", "--targets", nameLikeAddress},
         "127_0_0_1_2000 = 127.0.0.1:2001 and 127.0.0.1:2000 share the topic ID 127_0_0_1_2000"},
        {{"--broker", "127.0.0.1", "--targets", twoNames}, "127.0.0.1:2000 is given twice"},
        {{"--broker", "127.0.0.1", "--targets", bridgeName},
         "bridge = 127.0.0.1:2000: the topic ID bridge is the bridge's own"},
        {{"--broker", "127.0.0.1:0", "m"}, "port"},
        {{"--broker", "127.0.0.1", "--targets", badTargets}, ":2: "},
        // A name the discovery JSON and the log cannot hold is refused before anything runs.
        {{"--broker", "127.0.0.1", "--targets", latin1Targets}, "latin1-targets:3: not UTF-8"},
        {{"--broker", "127.0.0.1", "chaufferie-\xe9:2000"}, "chaufferie-\u00e9:2000: not UTF-8"},
    };
    // Refused as client IDs: an empty one, a blank, a slash, a hash sign, bytes outside ASCII and
    // a length of 129. The dot and dash of boiler.bridge-2 are accepted in the defaults test.
    for (const std::string& id :
         std::vector<std::string>{"", "a b", "a/b", "a#", "\xe9t\xe9", std::string(129, 'a')})
        cases.push_back({{"--broker", "127.0.0.1", "--client-id", id, "m"}, "--client-id"});
    // Whole milliseconds in plain digits are required, so a fraction, hexadecimal, an exponent and
    // a leading blank all fail. 3600001 is the first value above the range.
    for (const std::string gap : {"", "-1", "1.5", "0x10", "1e3", " 5", "3600001", "99999999"})
        cases.push_back({{"--broker", "127.0.0.1", "--switch-gap", gap, "m"},
                         "--switch-gap: \"" + gap + "\" is not a number from 0 to 3600000"});
    // Unlike --switch-gap, these two start at 1, so 0 is an error here.
    for (const std::string option : {"--broker-timeout", "--broker-retry"})
        for (const std::string time : {"0", "-1", "1.5", "3600001"})
            cases.push_back({{"--broker", "127.0.0.1", option, time, "m"},
                             option + ": \"" + time + "\" is not a number from 1 to 3600000"});
    // The checks are EXPECT, not ASSERT, so one bad case does not hide the ones after it; the
    // message in the output tells which case failed.
    for (const auto& bad : cases) {
        const auto parsed = Parse(bad.args);
        EXPECT_FALSE(parsed.options) << bad.message;
        EXPECT_EQ(parsed.exitCode, 2) << bad.message;
        EXPECT_NE(parsed.standardError.find(bad.message), std::string::npos)
            << parsed.standardError;
    }
    for (const auto& file : {badTargets, sameName, nameLikeAddress, twoNames, bridgeName})
        std::filesystem::remove(file);
    std::filesystem::remove(latin1Targets);
}

// A name in UTF-8 goes into the discovery configs as it is, and they stay JSON.
TEST(MqttBridgeOptions, AUtf8NameMakesDiscoveryJson) {
    const auto parsed = Parse({"--broker", "127.0.0.1", "chaufferie-\u00e9:2000"});
    ASSERT_TRUE(parsed.options) << parsed.standardError;
    for (const auto& config :
         DiscoveryConfigs("homeassistant", "quenlo", BridgeTopics("quenlo", "b"),
                          parsed.options->modules.at(0), true, std::chrono::seconds(35))) {
        // parse throws on broken JSON, including strings that are not valid UTF-8, and that fails
        // the test.
        const auto json = nlohmann::json::parse(config.payload);
        EXPECT_EQ(json["device"]["name"], "Quenlo chaufferie-\u00e9:2000") << config.topic;
    }
}

TEST(MqttTopicNames, EveryCharacterOutsideLettersDigitsAndDashBecomesUnderscore) {
    EXPECT_EQ(TopicId({"127.0.0.1", 2000}), "127_0_0_1_2000");
    EXPECT_EQ(TopicId({"127.0.0.1", 2000, "boiler_room-2"}), "boiler_room-2");
    EXPECT_EQ(TopicId({"plant-a.local", 2001}), "plant-a_local_2001");
    // The replacement goes byte by byte: the two bytes of é, the three signs and the colon before
    // the port make six underscores.
    EXPECT_EQ(TopicId({"h\xc3\xa9/+#", 1}), "h______1");
    // Takes the module's ID back out of a command topic: what stands between the prefix and
    // /out4/set. The prefix may itself contain a slash, as in the next case.
    EXPECT_EQ(CommandTopicId("quenlo", "quenlo/127_0_0_1_2000/out4/set"), "127_0_0_1_2000");
    EXPECT_EQ(CommandTopicId("site/quenlo", "site/quenlo/x/out4/set"), "x");
    // No ID, an ID of two levels, a longer word that merely begins with the prefix, a missing /set
    // and a foreign prefix all give no ID.
    for (const char* other : {"quenlo/out4/set", "quenlo/a/b/out4/set", "quenlox/a/out4/set",
                              "quenlo/a/out4", "other/a/out4/set"})
        EXPECT_FALSE(CommandTopicId("quenlo", other)) << other;
    // A bridge reads its own module records only, never another bridge's.
    const BridgeTopics mine("quenlo", "bridge-a");
    EXPECT_EQ(mine.status, "quenlo/bridge/bridge-a/status");
    EXPECT_EQ(mine.ModuleRecord("hall-1"), "quenlo/bridge/bridge-a/modules/hall-1");
    // RecordedId undoes ModuleRecord. Among the refusals below, bridge-ab begins with bridge-a, so
    // the comparison has to include the slash after the bridge's ID.
    EXPECT_EQ(mine.RecordedId("quenlo/bridge/bridge-a/modules/hall-1"), "hall-1");
    for (const char* other :
         {"quenlo/bridge/bridge-b/modules/hall-1", "quenlo/bridge/bridge-ab/modules/hall-1",
          "quenlo/bridge/bridge-a/modules/", "quenlo/bridge/bridge-a/modules/a/b",
          "quenlo/hall-1/status", "site/bridge/bridge-a/modules/hall-1"})
        EXPECT_FALSE(mine.RecordedId(other)) << other;
}

// A topic a broker sends goes on one line of the log, every byte of it visible.
TEST(MqttTopicNames, AShownTopicEscapesControlBytesAndIsCut) {
    EXPECT_EQ(ShownTopic("quenlo/boiler/out4/set"), "quenlo/boiler/out4/set");
    // Newline, escape and delete become \x and two hexadecimal digits, which keeps the topic on
    // one line and stops it from steering a terminal. The two UTF-8 bytes of é pass unchanged.
    EXPECT_EQ(ShownTopic("quenlo/a\nb\x1B[2J\x7F/chauff\xC3\xA9"s),
              "quenlo/a\\x0Ab\\x1B[2J\\x7F/chauff\xC3\xA9");
    // The s suffix keeps the zero byte inside the string; a plain literal would end at q.
    EXPECT_EQ(ShownTopic("q\0x"s), "q\\x00x");
    // One character over the limit is cut to MaxShownTopic and marked with three dots, so the
    // result is longer than the limit by three. A topic of exactly that length is shown whole, as
    // the next check has it.
    EXPECT_EQ(ShownTopic(std::string(MaxShownTopic + 1, 'a')),
              std::string(MaxShownTopic, 'a') + "...");
    EXPECT_EQ(ShownTopic(std::string(MaxShownTopic, 'a')), std::string(MaxShownTopic, 'a'));
}

TEST(MqttSwitchPayload, OnlyExactlyOnOrOff) {
    // The size is passed along with the pointer, so a zero byte counts as content and "ON\0" is
    // three bytes, not ON.
    const auto parse = [](const std::string& bytes) {
        return ParseSwitchPayload(HeldPayload::Of(bytes.data(), bytes.size()));
    };
    EXPECT_EQ(parse("ON"), true);
    EXPECT_EQ(parse("OFF"), false);
    // Case, blanks and trailing bytes all matter. The last entry begins with ON and goes on for
    // another 1048576 bytes, so matching the beginning alone would let it through.
    for (const std::string& bad : {"on"s, "Off"s, "ON "s, " ON"s, "ON\0"s, "OFF\n"s, "OUT4=1"s,
                                   "1"s, ""s, "ON" + std::string(1 << 20, 'N')})
        EXPECT_FALSE(parse(bad)) << DescribePayload(HeldPayload::Of(bad.data(), bad.size()));
    // The description gives the size and escapes the zero byte, so this payload can be told from a
    // real ON in the log.
    EXPECT_EQ(DescribePayload(HeldPayload::Of("ON\0", 3)), "3 bytes \"ON\\x00\"");
}

} // namespace
