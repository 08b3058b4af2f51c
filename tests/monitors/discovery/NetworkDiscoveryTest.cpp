// Datagram reading, merging, description parsing and ordering, without sockets.

#include "app/monitors/discovery/NetworkDiscovery.h"
#include "fixtures/SsdpResponder.h"

#include <gtest/gtest.h>

#include <QHash>

#include <ostream>
#include <string>
#include <vector>

namespace kov {

namespace {

// Together with the next string this is the test's own copy of the search targets. TargetsInOrder
// compares both with the production table, so a changed target fails there as well as in the
// datagram cases.
const QString lg = QStringLiteral("urn:lge-com:service:webos-second-screen:1");
const QString samsung = QStringLiteral("urn:samsung.com:device:RemoteControlReceiver:1");

// locationLine is a whole header line, name included, which lets a case choose the capitals and
// spacing or put in a different header altogether. Left empty, the datagram has no such line at
// all, rather than one with an empty value.
QByteArray answerFor(const QString& st, const QString& locationLine)
{
    QByteArray text = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\n";
    if (!locationLine.isEmpty())
        text += locationLine.toUtf8() + "\r\n";
    text += "ST: " + st.toUtf8() + "\r\n\r\n";
    return text;
}

// The elements go in unescaped, so entities such as &amp;amp; and broken or prefixed tags reach
// the parser just as a case wrote them.
QByteArray description(const QString& elements)
{
    return "<?xml version=\"1.0\"?>\n<root><device>" + elements.toUtf8() + "</device></root>\n";
}

// host stands for the sender's address, which parseAnswer gets apart from the datagram. The cases
// with a foreign location depend on the two being able to differ.
struct Reply {
    QString host;
    QByteArray datagram;
};

struct Case {
    std::string name;
    std::vector<Reply> replies;
    // Description documents the devices would serve, by URL.
    QHash<QString, QByteArray> documents;
    // Compared as a list, so both the order of the reads and a repeated read count. Four answers
    // from one device must give one entry here.
    QStringList expectedFetches;
    QList<NetworkDevice> expected;
};

struct Outcome {
    QStringList fetched;
    QList<NetworkDevice> devices;
};

// The socket-free part of a search: read and merge the datagrams, decide which documents
// to read, and build the sorted list.
Outcome run(const Case& c)
{
    QList<NetworkDiscovery::Answer> answers;
    for (const Reply& r : c.replies) {
        // An answer naming neither target gives no value and never reaches record, so it takes up
        // none of the 64 places.
        if (auto a = NetworkDiscovery::parseAnswer(r.datagram, r.host))
            NetworkDiscovery::record(answers, *a, 64);
    }
    Outcome out;
    // Keyed by the answer and not by its URL, as devices() has to find the text that belongs to an
    // answer.
    QHash<QString, QByteArray> read;
    for (const auto& a : answers) {
        if (auto url = NetworkDiscovery::descriptionUrl(a)) {
            // Noted before the document is looked up, so a URL that was tried but served nothing
            // still counts as fetched. UnreadableDescriptionKeepsDefaults needs this: missing.xml
            // is in its fetches although the case has no documents.
            out.fetched.append(url->toString());
            const auto doc = c.documents.constFind(url->toString());
            // A URL without a document plays the part of a failed read: the answer gets no entry
            // in read, and the device keeps its default name and an empty model.
            if (doc != c.documents.constEnd())
                read.insert(a.key(), *doc);
        }
    }
    out.devices = NetworkDiscovery::devices(answers, read);
    return out;
}

// Leaving out model gives an empty string, which equals a null QString, so a case need not care
// which of the two the parser leaves behind.
NetworkDevice dev(const char* host, ControlKind kind, const char* name, const char* model = "")
{
    return {QString::fromUtf8(host), kind, QString::fromUtf8(name), QString::fromUtf8(model)};
}

const ControlKind W = ControlKind::Webos;
const ControlKind S = ControlKind::Samsung;

// The expected devices stand in sorted order, not in the order of the replies. Hosts compare as
// text: of those ending in .9, .10 and .100, the .10 comes first, then .100, then .9, because '1'
// sorts before '9'. With equal hosts, webos comes before samsung. When a device answers again its
// last location wins, so of a.xml to d.xml only d.xml is read.
std::vector<Case> cases()
{
    const QString h = QStringLiteral("192.168.1.20");
    // Has the same host as h. A location on another host than the sender's is not read, so the two
    // must be changed together.
    const QString base = QStringLiteral("http://192.168.1.20:1255/");
    // Also served at URLs that must not be read. Should one be fetched after all, the device would
    // be called "Living Room TV" instead of its default name, and the case fails on the devices as
    // well as on the fetches.
    const QByteArray tv = description(QStringLiteral("<friendlyName>Living Room TV</friendlyName>"));
    return {
        {"FourAnswersOneDeviceLastLocation",
         {{h, answerFor(lg, "LOCATION: " + base + "a.xml")},
          {h, answerFor(lg, "LOCATION: " + base + "b.xml")},
          {h, answerFor(lg, "LOCATION: " + base + "c.xml")},
          {h, answerFor(lg, "LOCATION: " + base + "d.xml")}},
         {{base + "d.xml", tv}},
         {base + "d.xml"},
         {dev("192.168.1.20", W, "Living Room TV")}},
        {"HostAnsweringBothTargets",
         {{h, answerFor(lg, {})}, {h, answerFor(samsung, {})}},
         {},
         {},
         {dev("192.168.1.20", W, "LG webOS"), dev("192.168.1.20", S, "Samsung")}},
        {"BothTargetsInOneTextIsWebos",
         {{h, answerFor(samsung, "X-ALSO: " + lg)}},
         {},
         {},
         {dev("192.168.1.20", W, "LG webOS")}},
        {"LocationInCapitalsOrCapitalisedIsFoundAndTrimmed",
         {{QStringLiteral("10.0.0.1"), answerFor(lg, "LOCATION: \t http://10.0.0.1:1/x.xml \t")},
          {QStringLiteral("10.0.0.2"), answerFor(samsung, "Location:http://10.0.0.2:2/y.xml")}},
         {{"http://10.0.0.1:1/x.xml", description("<friendlyName>One</friendlyName>")},
          {"http://10.0.0.2:2/y.xml", description("<friendlyName>Two</friendlyName>")}},
         {"http://10.0.0.1:1/x.xml", "http://10.0.0.2:2/y.xml"},
         {dev("10.0.0.1", W, "One"), dev("10.0.0.2", S, "Two")}},
        {"LoneLineFeedDoesNotEndALine",
         // The location line runs on past the LF, so it is no URL and is not read.
         {{h, "HTTP/1.1 200 OK\r\nLOCATION: " + base.toUtf8() + "a.xml\nST: " + lg.toUtf8() + "\r\n\r\n"},
          // Only LFs: one long line that does not start with the header name.
          {QStringLiteral("192.168.1.21"),
           "HTTP/1.1 200 OK\nLOCATION: http://192.168.1.21:1/a.xml\nST: " + samsung.toUtf8() + "\n\n"}},
         {{base + "a.xml", tv}, {"http://192.168.1.21:1/a.xml", tv}},
         {},
         {dev("192.168.1.20", W, "LG webOS"), dev("192.168.1.21", S, "Samsung")}},
        {"NoLocationKeepsDefaults",
         {{h, answerFor(samsung, {})}},
         {},
         {},
         {dev("192.168.1.20", S, "Samsung")}},
        {"FileLocationIsNotRead",
         {{h, answerFor(lg, "LOCATION: file:///etc/passwd")}},
         {{"file:///etc/passwd", tv}},
         {},
         {dev("192.168.1.20", W, "LG webOS")}},
        {"LocationOnAnotherHostIsNotRead",
         {{h, answerFor(lg, "LOCATION: http://192.168.1.1:80/desc.xml")},
          {QStringLiteral("192.168.1.21"), answerFor(samsung, "LOCATION: http://example.com/desc.xml")},
          {QStringLiteral("192.168.1.22"), answerFor(samsung, "LOCATION: http://user@192.168.1.22/desc.xml")}},
         {{"http://192.168.1.1:80/desc.xml", tv}, {"http://example.com/desc.xml", tv}},
         {},
         {dev("192.168.1.20", W, "LG webOS"), dev("192.168.1.21", S, "Samsung"), dev("192.168.1.22", S, "Samsung")}},
        {"HttpsLocationIsRead",
         {{h, answerFor(samsung, "LOCATION: https://192.168.1.20:8443/d.xml")}},
         {{"https://192.168.1.20:8443/d.xml", description("<friendlyName>[TV] Den</friendlyName>")}},
         {"https://192.168.1.20:8443/d.xml"},
         {dev("192.168.1.20", S, "[TV] Den")}},
        {"HostsSortAsText",
         {{QStringLiteral("192.168.1.9"), answerFor(lg, {})},
          {QStringLiteral("192.168.1.10"), answerFor(lg, {})},
          {QStringLiteral("192.168.1.100"), answerFor(samsung, {})}},
         {},
         {},
         {dev("192.168.1.10", W, "LG webOS"), dev("192.168.1.100", S, "Samsung"), dev("192.168.1.9", W, "LG webOS")}},
        {"ModelNumberBeforeModelName",
         {{QStringLiteral("10.0.0.1"), answerFor(lg, "LOCATION: http://10.0.0.1/a.xml")},
          {QStringLiteral("10.0.0.2"), answerFor(lg, "LOCATION: http://10.0.0.2/a.xml")},
          {QStringLiteral("10.0.0.3"), answerFor(lg, "LOCATION: http://10.0.0.3/a.xml")}},
         {{"http://10.0.0.1/a.xml",
           description("<friendlyName>A</friendlyName><modelName>LG TV</modelName><modelNumber>OLED55C3</modelNumber>")},
          {"http://10.0.0.2/a.xml", description("<modelName>LG TV</modelName>")},
          // Attributes or a prefix make it another element.
          {"http://10.0.0.3/a.xml",
           description("<friendlyName lang=\"en\">C</friendlyName><dev:modelNumber>X</dev:modelNumber>")}},
         {"http://10.0.0.1/a.xml", "http://10.0.0.2/a.xml", "http://10.0.0.3/a.xml"},
         {dev("10.0.0.1", W, "A", "OLED55C3"), dev("10.0.0.2", W, "LG webOS", "LG TV"),
          dev("10.0.0.3", W, "LG webOS")}},
        {"FriendlyNameKeptAsWritten",
         {{h, answerFor(lg, "LOCATION: " + base + "a.xml")}},
         {{base + "a.xml", description("<friendlyName>  Den &amp; Bar  </friendlyName>")}},
         {base + "a.xml"},
         {dev("192.168.1.20", W, "  Den &amp; Bar  ")}},
        {"UnreadableDescriptionKeepsDefaults",
         {{h, answerFor(samsung, "LOCATION: " + base + "missing.xml")}},
         {},
         {base + "missing.xml"},
         {dev("192.168.1.20", S, "Samsung")}},
        {"AnswerNamingNeitherTargetIsIgnored",
         {{h, answerFor(QStringLiteral("urn:schemas-upnp-org:device:MediaRenderer:1"), "LOCATION: " + base + "a.xml")},
          // Case matters in the target.
          {QStringLiteral("192.168.1.21"), answerFor(lg.toUpper(), {})}},
         {},
         {},
         {}},
        {"InvalidUtf8IsReplacedNotRejected",
         {{h, "HTTP/1.1 200 OK\r\nSERVER: \xff\xfe\r\nST: " + lg.toUtf8() + "\r\nLOCATION: " + base.toUtf8()
                  + "a.xml\r\n\r\n"}},
         {{base + "a.xml", "<friendlyName>Caf\xc3\xa9 \xff</friendlyName>"}},
         {base + "a.xml"},
         {dev("192.168.1.20", W, "Caf\xc3\xa9 \xef\xbf\xbd")}},
    };
}

// GoogleTest finds this overload through the namespace of Case and prints the name in failure
// messages. Without it the parameter would be dumped as raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class NetworkDiscoveryAnswers : public ::testing::TestWithParam<Case> {};

TEST_P(NetworkDiscoveryAnswers, Table)
{
    const Case& c = GetParam();
    const Outcome out = run(c);
    // Checked apart from the devices, since a forbidden or repeated read can leave the device list
    // unchanged, for example when no document is served at that URL.
    EXPECT_EQ(out.fetched, c.expectedFetches);
    EXPECT_EQ(out.devices, c.expected);
}

// The name of a case becomes part of the test name, so it must be unique and consist of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Datagrams, NetworkDiscoveryAnswers, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(NetworkDiscovery, TargetsInOrder)
{
    // An assertion that ends the test, because the lines below index both entries.
    ASSERT_EQ(NetworkDiscovery::targets.size(), 2u);
    EXPECT_EQ(QLatin1String(NetworkDiscovery::targets[0].searchTarget), lg);
    // Webos stands first. BothTargetsInOneTextIsWebos agrees with this order: its ST header names
    // the Samsung target, yet the LG target elsewhere in the text decides the kind.
    EXPECT_EQ(NetworkDiscovery::targets[0].kind, ControlKind::Webos);
    EXPECT_EQ(QLatin1String(NetworkDiscovery::targets[1].searchTarget), samsung);
    EXPECT_EQ(NetworkDiscovery::targets[1].kind, ControlKind::Samsung);
}

// Compared byte for byte: SSDP wants CRLF line ends, the quotes are part of the MAN value, and the
// empty line at the end closes the request.
TEST(NetworkDiscovery, SearchRequestText)
{
    EXPECT_EQ(NetworkDiscovery::searchRequest(samsung),
              QByteArray("M-SEARCH * HTTP/1.1\r\n"
                         "HOST: 239.255.255.250:1900\r\n"
                         "MAN: \"ssdp:discover\"\r\n"
                         "MX: 2\r\n"
                         "ST: urn:samsung.com:device:RemoteControlReceiver:1\r\n"
                         "\r\n"));
}

// The id is the text value of the kind, an @ and the host. The name "x" does not show up in it,
// and one host that answers as both kinds gets two different ids.
TEST(NetworkDiscovery, DeviceIdIsKindAtHost)
{
    EXPECT_EQ(dev("10.0.0.7", W, "x").id(), QStringLiteral("webos@10.0.0.7"));
    EXPECT_EQ(dev("10.0.0.7", S, "x").id(), QStringLiteral("samsung@10.0.0.7"));
}

TEST(NetworkDiscovery, TagTakesFirstElementAsWritten)
{
    const auto tag = [](const char* name, const char* text) {
        return NetworkDiscovery::tag(QString::fromUtf8(name), QString::fromUtf8(text));
    };
    EXPECT_EQ(tag("a", "<a>1</a><a>2</a>"), QStringLiteral("1"));
    // An empty element gives an empty string, not a missing value: std::nullopt would not equal
    // QString(), so this line tells the two apart.
    EXPECT_EQ(tag("a", "<a></a>"), QString());
    EXPECT_EQ(tag("a", "<a> x &lt; </a>"), QStringLiteral(" x &lt; "));
    // The end tag is looked for after the start tag. Taking the first "</a>" in the text would
    // find the one at position 0, before any content.
    EXPECT_EQ(tag("a", "</a><a>late</a>"), QStringLiteral("late"));
    EXPECT_EQ(tag("a", "<a>open only"), std::nullopt);
    EXPECT_EQ(tag("a", "<A>case</A>"), std::nullopt);
    // The start tag has to be exactly the name in angle brackets, so an attribute makes it no
    // match. The table's friendlyName with a lang attribute keeps the default name for the same
    // reason.
    EXPECT_EQ(tag("a", "<a x=\"1\">attr</a>"), std::nullopt);
}

TEST(NetworkDiscovery, KeepsAtMost64DevicesButUpdatesKnownOnes)
{
    QList<NetworkDiscovery::Answer> answers;
    // Hosts .0 to .69 are offered to a list limited to 64. The first 64 fill it and the last six
    // are turned away, so the final entry is .63 and no earlier one is pushed out.
    for (int i = 0; i < 70; ++i)
        NetworkDiscovery::record(answers, {QStringLiteral("10.0.1.%1").arg(i), W, {}}, 64);
    ASSERT_EQ(answers.size(), 64);
    EXPECT_EQ(answers.last().host, QStringLiteral("10.0.1.63"));

    // The list is full, but this host and kind are already in it, so the limit does not apply. The
    // entry is changed in place and stays at index 5.
    NetworkDiscovery::record(answers, {QStringLiteral("10.0.1.5"), W, QStringLiteral("http://10.0.1.5/new.xml")}, 64);
    EXPECT_EQ(answers.size(), 64);
    EXPECT_EQ(answers.at(5).location, QStringLiteral("http://10.0.1.5/new.xml"));
    // Ties the 64 passed by hand in these tests to the default limit of a real search.
    EXPECT_EQ(NetworkDiscovery::Options{}.maxDevices, 64);
}

} // namespace
} // namespace kov
