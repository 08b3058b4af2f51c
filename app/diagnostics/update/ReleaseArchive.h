#pragma once

#include <QByteArray>
#include <QString>

namespace kov::ReleaseArchive {

// Whether signature is the Ed25519 signature of the file's bytes by the 32-byte public key.
bool signedBy(const QString& path, const QByteArray& signature, const QByteArray& publicKey);

// Unpacks a tar archive (plain, gzip or xz) into the folder target, which must not exist
// yet. Refused as a whole, with UpdateError naming the entry: absolute paths, ".." parts,
// device files, pipes and sockets, and links that lead out of the tree. Nothing keeps
// set-user or set-group bits. target is left behind in part when this throws.
void extract(const QString& archive, const QString& target);

// Whether an entry's path, and a link's target seen from the entry, stay inside the tree;
// gives the path inside the tree (no "." parts, no leading "./"), or empty when it leaves it.
QString insideTree(const QString& path);
QString linkInsideTree(const QString& entry, const QString& linkTarget);

} // namespace kov::ReleaseArchive
