#include "ProbeQuery.h"
#include "ProbeExposition.h"

#include <gtest/gtest.h>

using namespace quenlo::exporter;

using namespace std::chrono_literals;

TEST(ProbeQuery, ReadsTheTargetAndOut4) {
    // Each parameter is passed as the list of its values, which is how a missing one (empty list)
    // and a repeated one (two entries) can be told apart.
    const auto query = ReadProbeQuery({"module.site"}, {"1"});
    ASSERT_TRUE(std::holds_alternative<ProbeQuery>(query));
    EXPECT_EQ(std::get<ProbeQuery>(query).target.Label(), "module.site:2000");
    EXPECT_TRUE(std::get<ProbeQuery>(query).out4);
    EXPECT_FALSE(std::get<ProbeQuery>(ReadProbeQuery({"10.0.0.1:2001"}, {"0"})).out4);
}

TEST(ProbeQuery, DebugIsTrueOrFalse) {
    EXPECT_TRUE(std::get<ProbeQuery>(ReadProbeQuery({"10.0.0.1"}, {}, {"true"})).debug);
    EXPECT_FALSE(std::get<ProbeQuery>(ReadProbeQuery({"10.0.0.1"}, {}, {"false"})).debug);
    EXPECT_FALSE(std::get<ProbeQuery>(ReadProbeQuery({"10.0.0.1"}, {})).debug);
}

TEST(ProbeQuery, MalformedRequestsAreRefusedWith400AndOneLine) {
    struct Case {
        std::vector<std::string> targets;
        std::vector<std::string> out4;
        std::string line;
        std::vector<std::string> debug = {};
    };
    const std::vector<Case> cases{
        {{}, {}, "the target is missing"},
        {{""}, {}, "the host is missing"},
        {{":2000"}, {}, "the host is missing"},
        {{"10.0.0.1:0"}, {}, "from 1 to 65535"},
        {{"10.0.0.1:65536"}, {}, "from 1 to 65535"},
        {{"10.0.0.1:port"}, {}, "from 1 to 65535"},
        {{"10.0.0.1", "10.0.0.2"}, {}, "one target per probe"},
        {{"10.0.0.1"}, {"yes"}, "out4 is 0 or 1"},
        {{"10.0.0.1"}, {"1", "1"}, "out4 is 0 or 1"},
        {{"10.0.0.1"}, {}, "debug is true or false", {"1"}},
        {{"10.0.0.1"}, {}, "debug is true or false", {"true", "true"}},
    };
    for (const auto& c : cases) {
        const auto query = ReadProbeQuery(c.targets, c.out4, c.debug);
        ASSERT_TRUE(std::holds_alternative<HttpRefusal>(query)) << c.line;
        const auto& refusal = std::get<HttpRefusal>(query);
        EXPECT_EQ(refusal.status, 400u);
        EXPECT_NE(refusal.line.find(c.line), std::string::npos) << refusal.line;
        EXPECT_EQ(refusal.line.find('\n'), std::string::npos);
    }
}

TEST(ProbeBudget, EndsBeforeTheScrapeTimesOut) {
    const quenlo::engine::SessionLimits limits{300ms, 5000ms};
    struct Case {
        std::optional<std::string> header;
        std::chrono::milliseconds connect, read, total;
    };
    // Without a usable header the total is 300 + 5000 = 5300 ms, and 10 s leaves that untouched.
    // Shorter scrapes keep a margin: 3 s gives 2500 ms, 1 s gives 750 ms and 0.2 s gives 150 ms,
    // the last also cutting the connect limit. Text and negative numbers count as no header.
    const std::vector<Case> cases{
        {std::nullopt, 300ms, 5000ms, 5300ms}, {"10", 300ms, 5000ms, 5300ms},
        {"3", 300ms, 2500ms, 2500ms},          {"1", 300ms, 750ms, 750ms},
        {"0.2", 150ms, 150ms, 150ms},          {"garbage", 300ms, 5000ms, 5300ms},
        {"-1", 300ms, 5000ms, 5300ms},
    };
    for (const auto& c : cases) {
        const ProbeBudget budget = BudgetFor(c.header, limits);
        const auto name = c.header.value_or("(none)");
        EXPECT_EQ(budget.limits.connectTimeout, c.connect) << name;
        EXPECT_EQ(budget.limits.readTimeout, c.read) << name;
        EXPECT_EQ(budget.total, c.total) << name;
    }
}

TEST(ProbeExposition, FailureReasonIsTheClientsTextOnOneLineInUtf8) {
    EXPECT_EQ(FailureReason({0, "D\xE9lai de lecture"}), "D\u00E9lai de lecture");
    EXPECT_EQ(FailureReason({10061, "Erreur de socket # 10061\r\nConnexion refus\xE9"
                                    "e."}),
              "Erreur de socket # 10061 Connexion refus\u00E9e.");
    EXPECT_EQ(FailureReason({12345, "Erreur de socket # 12345\r\n"}), "Erreur de socket # 12345");
}

TEST(ProbeExposition, LabelValuesAreEscaped) {
    ProbeResult result;
    result.failure = LinkFailure{0, "a \"quoted\" \x01 text"};
    const std::string text = ProbeExposition(result);
    EXPECT_NE(
        text.find(
            "quenlo_probe_failure{code=\"other\",reason=\"a \\\"quoted\\\" \\\\x01 text\"} 1\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("quenlo_up 0\n"), std::string::npos);
    EXPECT_EQ(text.find("quenlo_temperature_celsius"), std::string::npos);
}

// What the allow list decides before any look-up: a dotted address at once, a name at once when
// no range or address could admit it, otherwise a look-up, saying whether the name alone admits.
TEST(AdmitTarget, DecidesWhatItCanWithoutALookUp) {
    // Flattens the returned variant and the allowedByName flag into one value that a table row can
    // state.
    enum class Verdict { Admitted, LookUpAdmittedByName, LookUpByAddress, Refused };
    struct Case {
        std::vector<std::string> allow;
        std::string target;
        Verdict verdict;
    };
    // An empty list admits everything. A name can still be admitted by its address, so one address
    // or range in the list turns a refusal into a look-up, while a dotted target is never matched
    // against a listed name. An entry with a port admits that port only.
    const std::vector<Case> cases{
        {{}, "10.0.0.1", Verdict::Admitted},
        {{}, "boiler.site", Verdict::LookUpAdmittedByName},
        {{"gateway.site"}, "gateway.site", Verdict::LookUpAdmittedByName},
        {{"gateway.site"}, "other.site", Verdict::Refused},
        {{"gateway.site:2001"}, "gateway.site:2000", Verdict::Refused},
        {{"gateway.site"}, "10.0.0.1", Verdict::Refused},
        {{"gateway.site", "10.0.0.0/8"}, "other.site", Verdict::LookUpByAddress},
        {{"10.0.0.5"}, "other.site", Verdict::LookUpByAddress},
        {{"10.0.0.0/8"}, "10.1.2.3", Verdict::Admitted},
        {{"10.0.0.0/8"}, "192.168.1.1", Verdict::Refused},
    };
    for (const auto& c : cases) {
        AllowList allow;
        for (const auto& entry : c.allow)
            allow.Add(entry);
        const auto admitted =
            AdmitTarget(quenlo::engine::ParseModuleAddress(c.target, 2000), allow);
        // Stays Refused unless one of the other alternatives is found; the last branch then
        // confirms that the variant really holds a 403.
        Verdict verdict = Verdict::Refused;
        if (std::holds_alternative<AdmittedTarget>(admitted))
            verdict = Verdict::Admitted;
        else if (const auto* name = std::get_if<NameToLookUp>(&admitted))
            verdict =
                name->allowedByName ? Verdict::LookUpAdmittedByName : Verdict::LookUpByAddress;
        else
            EXPECT_EQ(std::get<HttpRefusal>(admitted).status, 403u);
        EXPECT_EQ(verdict, c.verdict) << c.target << " against " << c.allow.size() << " entries";
    }
}
