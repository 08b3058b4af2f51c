#include "app/diagnostics/update/ReleaseArchive.h"

#include "app/core/Localization.h"
#include "app/core/Log.h"
#include "app/diagnostics/update/Updater.h"
#include "platform/LazyFunction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>

namespace kov::ReleaseArchive {

namespace {

// The archive and signature libraries are loaded when an update is first checked or
// unpacked, never at start-up: with what they bring along they are a good part of the
// program's libraries, and most runs never update. The names below stand in for the
// libraries' own functions in this file.
static_assert(ARCHIVE_VERSION_NUMBER / 1000000 == 3, "libarchive 3 is libarchive.so.13");
static_assert(OPENSSL_VERSION_MAJOR == 3, "OpenSSL 3 is libcrypto.so.3");
constexpr const char* kArchiveLibrary = "libarchive.so.13";
constexpr const char* kCryptoLibrary = "libcrypto.so.3";

#define KOV_LAZY(library, fn) LazyFunction<decltype(::fn)> fn{library, #fn};
KOV_LAZY(kArchiveLibrary, archive_error_string)
KOV_LAZY(kArchiveLibrary, archive_errno)
KOV_LAZY(kArchiveLibrary, archive_read_new)
KOV_LAZY(kArchiveLibrary, archive_read_free)
KOV_LAZY(kArchiveLibrary, archive_read_support_filter_gzip)
KOV_LAZY(kArchiveLibrary, archive_read_support_filter_xz)
KOV_LAZY(kArchiveLibrary, archive_read_support_filter_none)
KOV_LAZY(kArchiveLibrary, archive_read_support_format_tar)
KOV_LAZY(kArchiveLibrary, archive_read_open_filename)
KOV_LAZY(kArchiveLibrary, archive_read_next_header)
KOV_LAZY(kArchiveLibrary, archive_read_data_block)
KOV_LAZY(kArchiveLibrary, archive_write_disk_new)
KOV_LAZY(kArchiveLibrary, archive_write_free)
KOV_LAZY(kArchiveLibrary, archive_write_disk_set_options)
KOV_LAZY(kArchiveLibrary, archive_write_header)
KOV_LAZY(kArchiveLibrary, archive_write_data_block)
KOV_LAZY(kArchiveLibrary, archive_write_finish_entry)
KOV_LAZY(kArchiveLibrary, archive_write_close)
KOV_LAZY(kArchiveLibrary, archive_entry_pathname_utf8)
KOV_LAZY(kArchiveLibrary, archive_entry_pathname)
KOV_LAZY(kArchiveLibrary, archive_entry_filetype)
KOV_LAZY(kArchiveLibrary, archive_entry_hardlink)
KOV_LAZY(kArchiveLibrary, archive_entry_symlink)
KOV_LAZY(kArchiveLibrary, archive_entry_copy_hardlink)
KOV_LAZY(kArchiveLibrary, archive_entry_copy_pathname)
KOV_LAZY(kArchiveLibrary, archive_entry_perm)
KOV_LAZY(kArchiveLibrary, archive_entry_set_perm)
KOV_LAZY(kArchiveLibrary, archive_entry_size)
#undef KOV_LAZY

// The signature library's functions, looked up when a signature is checked (the library then
// stays loaded); the library's file can be changed by tests, so nothing is kept between checks.
QByteArray g_cryptoLibrary = kCryptoLibrary;
struct Crypto {
    decltype(&::EVP_PKEY_new_raw_public_key) EVP_PKEY_new_raw_public_key = nullptr;
    decltype(&::EVP_PKEY_free) EVP_PKEY_free = nullptr;
    decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new = nullptr;
    decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free = nullptr;
    decltype(&::EVP_DigestVerifyInit) EVP_DigestVerifyInit = nullptr;
    decltype(&::EVP_DigestVerify) EVP_DigestVerify = nullptr;
};
std::optional<Crypto> loadCrypto()
{
    Crypto c;
    bool all = true;
    // The first that is missing says why, once.
    const auto find = [&all](auto& fn, const char* name) {
        if (all)
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(loadFunction(g_cryptoLibrary.constData(), name));
        all = all && fn;
    };
    find(c.EVP_PKEY_new_raw_public_key, "EVP_PKEY_new_raw_public_key");
    find(c.EVP_PKEY_free, "EVP_PKEY_free");
    find(c.EVP_MD_CTX_new, "EVP_MD_CTX_new");
    find(c.EVP_MD_CTX_free, "EVP_MD_CTX_free");
    find(c.EVP_DigestVerifyInit, "EVP_DigestVerifyInit");
    find(c.EVP_DigestVerify, "EVP_DigestVerify");
    if (!all)
        return std::nullopt;
    return c;
}

// The normalised parts of a relative path; nullopt when it climbs above its start.
std::optional<QStringList> normalise(const QStringList& start, const QString& path)
{
    QStringList parts = start;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
            continue;
        }
        parts << part;
    }
    return parts;
}

UpdateError unsafe(const QString& entry)
{
    return UpdateError(
        L10n::format(L10n::text(QStringLiteral("The download contains an unsafe entry (%@). Not installed.")), {entry}));
}

// The library's own words name paths and are in English: they go to the log, the user
// gets a sentence of ours.
UpdateError unpackFailed(archive* a)
{
    const char* why = archive_error_string(a);
    const int code = archive_errno(a);
    qCWarning(lcUpdate) << "unpacking failed:" << (why ? QString::fromLocal8Bit(why) : QStringLiteral("archive error"));
    if (code == ENOSPC || code == EDQUOT)
        return UpdateError(L10n::text(QStringLiteral("The disk is full: the update could not be saved. Not installed.")));
    return UpdateError(L10n::text(QStringLiteral("The download could not be unpacked. Not installed.")));
}

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

// Every link below root, as paths inside the tree; links are not followed into.
QStringList linksBelow(const QString& root)
{
    namespace fs = std::filesystem;
    QStringList out;
    std::error_code ec;
    const fs::path base = fsPath(root);
    for (fs::recursive_directory_iterator it(base, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_symlink(ec))
            out << QFile::decodeName(QByteArray::fromStdString(it->path().lexically_relative(base).string()));
    }
    if (ec)
        throw UpdateError(L10n::text(QStringLiteral("The download could not be unpacked. Not installed.")));
    return out;
}

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadFree>;
using WriteArchive = std::unique_ptr<archive, WriteFree>;

// Whether the data bears the signature.
bool verified(const Crypto& c, const QByteArray& signature, const QByteArray& publicKey, const uchar* data, qint64 size)
{
    const auto freeKey = [&c](EVP_PKEY* k) { c.EVP_PKEY_free(k); };
    const auto freeContext = [&c](EVP_MD_CTX* x) { c.EVP_MD_CTX_free(x); };
    std::unique_ptr<EVP_PKEY, decltype(freeKey)> key(
        c.EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                      size_t(publicKey.size())),
        freeKey);
    std::unique_ptr<EVP_MD_CTX, decltype(freeContext)> ctx(c.EVP_MD_CTX_new(), freeContext);
    return key && ctx && c.EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1
           && c.EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                 size_t(signature.size()), data, size_t(size))
                  == 1;
}

} // namespace

Signature signedBy(const QString& path, const QByteArray& signature, const QByteArray& publicKey)
{
    const std::optional<Crypto> crypto = loadCrypto();
    if (!crypto)
        return Signature::Unverifiable;
    if (signature.size() != 64 || publicKey.size() != 32)
        return Signature::Bad;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return Signature::Bad;
    // Ed25519 reads the message in one piece; mapping the file keeps it out of the heap.
    uchar* data = file.map(0, file.size());
    if (!data)
        return Signature::Bad;
    const bool ok = verified(*crypto, signature, publicKey, data, file.size());
    file.unmap(data);
    return ok ? Signature::Good : Signature::Bad;
}

QString signatureLibrary() { return QString::fromLocal8Bit(g_cryptoLibrary); }

void setSignatureLibraryForTests(const QByteArray& file) { g_cryptoLibrary = file.isEmpty() ? QByteArray(kCryptoLibrary) : file; }

QString insideTree(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return {};
    // ".." is refused even where it would come back inside: no honest archive holds one.
    for (const QString& part : path.split(QLatin1Char('/')))
        if (part == QLatin1String(".."))
            return {};
    const auto parts = normalise({}, path);
    return parts ? parts->join(QLatin1Char('/')) : QString();
}

QString linkInsideTree(const QString& entry, const QString& linkTarget)
{
    if (linkTarget.isEmpty() || linkTarget.startsWith(QLatin1Char('/')))
        return {};
    QStringList dir = entry.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!dir.isEmpty())
        dir.removeLast();
    const auto parts = normalise(dir, linkTarget);
    if (!parts || parts->isEmpty())
        return {};
    return parts->join(QLatin1Char('/'));
}

std::optional<QString> resolvedInside(const QString& tree, const QString& path)
{
    namespace fs = std::filesystem;
    // As deep as the kernel follows links before it gives up.
    constexpr int maxHops = 40;
    const fs::path root = fsPath(tree);
    QStringList done;
    QStringList todo = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int hops = 0;
    while (!todo.isEmpty()) {
        const QString part = todo.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (done.isEmpty())
                return std::nullopt;
            done.removeLast();
            continue;
        }
        fs::path here = root;
        for (const QString& d : std::as_const(done))
            here /= fsPath(d);
        here /= fsPath(part);
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(here, ec))) {
            if (++hops > maxHops)
                return std::nullopt;
            const fs::path target = fs::read_symlink(here, ec);
            if (ec || target.is_absolute() || target.empty())
                return std::nullopt;
            // The link's own parts come first, seen from the folder that holds it.
            todo = QFile::decodeName(QByteArray::fromStdString(target.string())).split(QLatin1Char('/'), Qt::SkipEmptyParts)
                   + todo;
            continue;
        }
        done << part;
    }
    return done.join(QLatin1Char('/'));
}

namespace {

void extractWith(const QString& archivePath, const QString& target);

} // namespace

void extract(const QString& archivePath, const QString& target)
{
    try {
        extractWith(archivePath, target);
    } catch (const LazyFunctionMissing&) {
        throw UpdateError(L10n::text(QStringLiteral("The download could not be unpacked. Not installed.")));
    }
}

namespace {

void extractWith(const QString& archivePath, const QString& target)
{
    if (!QDir().mkpath(target))
        throw UpdateError(QStringLiteral("cannot create %1").arg(target));
    ReadArchive in(archive_read_new());
    // Only filters built into the library: none of them starts another program.
    archive_read_support_filter_gzip(in.get());
    archive_read_support_filter_xz(in.get());
    archive_read_support_filter_none(in.get());
    archive_read_support_format_tar(in.get());
    if (archive_read_open_filename(in.get(), QFile::encodeName(archivePath).constData(), 65536) != ARCHIVE_OK)
        throw unpackFailed(in.get());

    WriteArchive out(archive_write_disk_new());
    // The library's own guards stay on behind the checks below (entries are written under
    // the target's absolute path, so its guard against absolute paths cannot be one of them).
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                  | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    // Without links of its own in the path, so the guard against writing through links
    // judges only what the archive made.
    const QString root = QFileInfo(target).canonicalFilePath() + QLatin1Char('/');

    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK)
            throw unpackFailed(in.get());
        const QString name = QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                                   : archive_entry_pathname(entry));
        const QString inside = insideTree(name);
        if (inside.isEmpty()) {
            // The tree's own top ("./") is already there.
            bool top = !name.isEmpty() && !name.startsWith(QLatin1Char('/'));
            for (const QString& part : name.split(QLatin1Char('/')))
                top = top && (part.isEmpty() || part == QLatin1String("."));
            if (top)
                continue;
            throw unsafe(name);
        }
        const mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (hardlink) {
            const QString to = insideTree(QString::fromUtf8(hardlink));
            if (to.isEmpty())
                throw unsafe(name);
            // The folders on the way may be links the archive made earlier: the one linked to
            // must still be inside once they are followed.
            const qsizetype slash = to.lastIndexOf(QLatin1Char('/'));
            const auto folder = slash < 0 ? std::optional<QString>(QString()) : resolvedInside(root, to.left(slash));
            if (!folder)
                throw unsafe(name);
            const QString resolved = (folder->isEmpty() ? QString() : *folder + QLatin1Char('/')) + to.mid(slash + 1);
            archive_entry_copy_hardlink(entry, QFile::encodeName(root + resolved).constData());
        } else if (type == AE_IFLNK) {
            const char* link = archive_entry_symlink(entry);
            if (!link || linkInsideTree(inside, QString::fromUtf8(link)).isEmpty())
                throw unsafe(name);
            // Seen alone the target stays inside; followed through the links already there
            // it may not.
            const qsizetype slash = inside.lastIndexOf(QLatin1Char('/'));
            const QString from = slash < 0 ? QString() : inside.left(slash + 1);
            if (!resolvedInside(root, from + QString::fromUtf8(link)))
                throw unsafe(name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            throw unsafe(name);
        }
        archive_entry_copy_pathname(entry, QFile::encodeName(root + inside).constData());
        // No set-user, set-group or sticky bits, and nothing anyone may change.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0775);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            throw unpackFailed(out.get());
        if (archive_entry_size(entry) > 0 && type == AE_IFREG && !hardlink) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int d = archive_read_data_block(in.get(), &block, &size, &offset);
                if (d == ARCHIVE_EOF)
                    break;
                if (d != ARCHIVE_OK)
                    throw unpackFailed(in.get());
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    throw unpackFailed(out.get());
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            throw unpackFailed(out.get());
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        throw unpackFailed(out.get());

    // A later entry may have turned a folder that an earlier link runs through into a link
    // itself: every link is judged again in the finished tree.
    for (const QString& link : linksBelow(root))
        if (!resolvedInside(root, link))
            throw unsafe(link);
}

} // namespace

} // namespace kov::ReleaseArchive
