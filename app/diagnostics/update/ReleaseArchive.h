#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kov::ReleaseArchive {

// Whether signature is the Ed25519 signature of the file's bytes by the 32-byte public key;
// Unverifiable when the signature library cannot be loaded (nothing can be said then).
enum class Signature { Good, Bad, Unverifiable };
Signature signedBy(const QString& path, const QByteArray& signature, const QByteArray& publicKey);
// The signature library's file, as named to the user when it cannot be loaded.
QString signatureLibrary();
// Tests name a library that cannot be loaded; empty: the system's again.
void setSignatureLibraryForTests(const QByteArray& file);

// Unpacks a tar archive (plain, gzip or xz) into the folder target, which must not exist
// yet. Refused as a whole, with UpdateError naming the entry: absolute paths, ".." parts,
// device files, pipes and sockets, and links that lead out of the tree, also through other
// links of the tree (checked as each is written and again once all are there). Nothing
// keeps set-user, set-group or sticky bits, nor write permission for everyone. target is
// left behind in part when this throws.
void extract(const QString& archive, const QString& target);

// The path inside the tree that path reaches once every link of the tree on the way is
// followed, as the system would; none when it leaves the tree, meets an absolute link or
// goes round in links. The tree itself is the empty path.
std::optional<QString> resolvedInside(const QString& tree, const QString& path);

// Whether an entry's path, and a link's target seen from the entry, stay inside the tree;
// gives the path inside the tree (no "." parts, no leading "./"), or empty when it leaves it.
QString insideTree(const QString& path);
QString linkInsideTree(const QString& entry, const QString& linkTarget);

} // namespace kov::ReleaseArchive
