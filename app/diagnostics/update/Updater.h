#pragma once

#include "platform/Clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkRequest;
class QThread;

namespace kov {

class Defaults;
class Installation;
struct NetworkParts;

// A failed install step; its text is what the user is shown.
struct UpdateError : std::runtime_error {
    explicit UpdateError(const QString& text) : std::runtime_error(text.toStdString()), text(text) {}
    QString text;
};

// The updater's network steps, built with the other network parts (see NetworkParts): one
// check of the feed, and the download of a release (its SHA-256 in lower-case hexadecimal).
class Updater;
struct UpdaterTransfers {
    static QCoro::Task<> check(Updater& updater);
    static QCoro::Task<QString> download(Updater& updater, QUrl url, QString path, qint64 maxBytes);
};

// The self-updater: checks the release feed on a schedule or when asked, publishes what it
// found for the menu's banner and the Updates section, and installs a newer release: the
// archive of an installed tree, checked against its SHA-256 and the release signature
// before anything of it is unpacked beside the installed tree and swapped in.
class Updater : public QObject {
    Q_OBJECT
public:
    enum class Phase { Idle, Checking, UpToDate, Available, Downloading, Installing, Failed };
    struct State {
        Phase phase = Phase::Idle;
        double progress = 0;  // with Downloading
        QString message;      // with Failed
        bool operator==(const State&) const = default;
    };
    struct Release {
        QString version;
        QString notes;
        // The release archive; the field keeps the feed's name for it. Always https.
        QUrl dmg;
        QUrl page;
        // Lower-case hexadecimal; none when the record gives none.
        std::optional<QString> sha256;
        // The Ed25519 signature over the archive (decoded); empty when the record gives none.
        QByteArray signature;
        // The archive's size in bytes when the record states it: the download may be no larger.
        std::optional<qint64> size;
        bool operator==(const Release&) const = default;
    };

    // What a build and a run decide: where to look, whom to trust, where the tree is.
    struct Config {
        // The feed address; one that is not an https address fails every check.
        QString feed;
        // The release page when a record names none.
        QString website;
        // The raw 32-byte Ed25519 public key releases are signed with; empty: this build
        // cannot install updates.
        QByteArray publicKey;
        QString currentVersion = QStringLiteral("0");
        // Null: "updates.auto" kept in memory only.
        Defaults* defaults = nullptr;
        // Null: this run cannot update itself.
        Installation* installation = nullptr;
        // Given to the new program when it starts in place of this one.
        QStringList arguments;
        // Certificate authorities trusted besides the system's (a test server's), as PEM.
        QList<QByteArray> extraCertificates;
        // Where downloads are kept while they are checked; empty: the system's temporary folder.
        QString workFolder;
        // A request that receives nothing for this long is given up; a check or a download
        // that lasts longer than its limit too.
        qint64 idleTimeoutMs = requestTimeoutMs;
        qint64 checkLimitMs = 60'000;
        qint64 downloadLimitMs = 3'600'000;
        // A download that takes in less than this on average over a whole window is given up
        // as too slow (a trickle that never goes quiet would otherwise last the hour).
        qint64 minBytesPerSecond = 1'000;
        qint64 slowWindowMs = 60'000;
        // No download is larger, whatever the record says.
        qint64 maxDownloadBytes = 512LL * 1024 * 1024;
        // Ends the program the way a user's quit does (every quit step runs); the installed
        // release is started after that (continueRestart). Empty: the application's quit.
        std::function<void()> quit;
        // The network parts the check and the download go through (null: they cannot be
        // loaded). Empty: the program's own (networkParts()).
        std::function<const NetworkParts*()> networkParts;

        // The build's settings and this process's platform.
        static Config standard();
    };

    // The build's feed address, web site and signing key (see the root CMakeLists.txt).
    static QString builtInFeed();
    static QString builtInWebsite();
    static QByteArray builtInPublicKey();

    explicit Updater(Clock& clock, QObject* parent = nullptr);
    Updater(Clock& clock, Config config, QObject* parent = nullptr);
    ~Updater() override;
    static Updater& shared();

    const State& state() const { return m_state; }
    const std::optional<Release>& latest() const { return m_latest; }
    bool autoCheck() const { return m_autoCheck; }
    void setAutoCheck(bool on);
    // When the last check began; kept in memory only.
    const std::optional<QDateTime>& lastCheck() const { return m_lastCheck; }
    QString currentVersion() const { return m_config.currentVersion; }
    // The program's own version ("0" when the build gives none).
    static QString buildVersion();
    // The feed address as it is used.
    QUrl releasesAPI() const;

    // Why this run cannot install an update (empty when it can): no signing key in the
    // build, or a tree that is not its own or not writable.
    QString installBlocker() const;

    // Once: a due-check 10 s from now, then one every hour. Removes what earlier runs of
    // the updater left behind, as removeLeftovers().
    void start();
    // Removes, once per process, the trees and work folders that earlier runs of the updater
    // left behind (the tree replaced by the last install, and whatever a run killed in the
    // middle of an install left).
    void removeLeftovers();
    // The same on a thread of its own, so that a large tree holds up nothing; leftoversRemoved
    // follows on this object's thread. Every start of the program calls it once its panel is
    // up, whatever the mode; a quit (stop) ends it between two files, and waits for that.
    void removeLeftoversInBackground();
    // The program quits: a download under way ends and what it wrote goes, and a removal of
    // left-overs ends. An install that waits for the quit to end (continueRestart) still starts.
    void stop();
    // After an install the program quits first; once its quit steps have run, this starts
    // the installed release in its place. When that cannot start, the previous tree goes
    // back and is started again. Nothing when no install is waiting.
    void continueRestart();
    bool restartPending() const { return m_restart.has_value(); }
    // Checks when automatic checks are on and no check began in the last six hours.
    void checkIfDue();
    // One check of the feed; does nothing during a download.
    QCoro::Task<> check();
    // Downloads, checks and installs `latest`; the program then quits (config.quit) and the
    // new one starts in its place (continueRestart). Ignored while a download or an install
    // runs, and once an install waits for the program to end.
    void install();

    // A release record, or none when it is not one (the rules of the feed).
    static std::optional<Release> parse(const QJsonObject& record, const QString& website);
    // Whether version a is newer than b: dot-separated whole numbers, missing ones count 0,
    // pieces that are not whole numbers count 0.
    static bool isNewer(const QString& a, const QString& than);

    static constexpr qint64 firstCheckMs = 10'000;
    static constexpr qint64 dueCheckMs = 3'600'000;
    static constexpr qint64 checkSpacingSecs = 21'600;
    static constexpr int requestTimeoutMs = 20'000;
    // Release notes beyond this many characters are not shown (the page has them all).
    static constexpr qsizetype maxNotesShown = 20'000;
    static constexpr qint64 writeBlock = 65'536;

    // The settings key of the record a failed start of an installed release leaves for the
    // next start (the version kept, the one that did not start, and why).
    static QString keptRecordKey();

signals:
    void changed();
    void leftoversRemoved();

private:
    // Views' tests put the updater into each state without a server.
    friend struct UpdaterTestAccess;
    friend struct UpdaterTransfers;
    static State stateOf(Phase phase, double progress = 0);
    static QString readFailure();
    QString networkMissing() const;
    const NetworkParts* parts() const;
    // Shows (once) what the last run left in the record of a failed start.
    void readKeptRecord();
    void setState(State state);
    void fail(const QString& text);
    QNetworkRequest request(const QUrl& url) const;
    QNetworkAccessManager* network();
    // The check's network step (one check of the feed, which check() runs through the
    // network parts).
    QCoro::Task<> checkFeed();
    QCoro::Task<> downloadAndInstall(Release release);
    // The downloaded file's SHA-256 in lower-case hexadecimal.
    QCoro::Task<QString> download(QUrl url, QString path, qint64 maxBytes);
    QString workBase() const;

    Clock& m_clock;
    Config m_config;
    State m_state;
    std::optional<Release> m_latest;
    bool m_autoCheck = true;
    std::optional<QDateTime> m_lastCheck;
    // The QNetworkAccessManager of the transfers, made by the first one: only the network
    // parts know its type.
    std::unique_ptr<QObject> m_network;
    TimerHandle m_first;
    TimerHandle m_hourly;
    bool m_installing = false;
    bool m_closing = false;
    bool m_leftoversRemoved = false;
    // Set by stop(): the removal on its own thread ends between two files.
    std::shared_ptr<std::atomic<bool>> m_stopRemoval = std::make_shared<std::atomic<bool>>(false);
    QThread* m_removal = nullptr;
    struct PendingRestart {
        QString root;
        QString replaced;
        QString version; // the release installed
        std::shared_ptr<void> replacedInUse; // kept until the new program has it
    };
    std::optional<PendingRestart> m_restart;
};

} // namespace kov
