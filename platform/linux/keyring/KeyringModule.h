#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The secret store's library is a C++ Qt library that start-up does not need: only this
// module links it, and the program loads the module when a credential is first read or
// written. Both sides are built from this tree with the same Qt, so Qt and standard types
// cross the boundary as they are; the version guards against a stale module.
namespace kov::keyring {

inline constexpr int interfaceVersion = 1;
// Opened by its absolute path in the program's own tree (ownModuleFolder).
inline constexpr char moduleFile[] = "libkovantri-keyring.so";
// extern "C": const Jobs* kovantri_keyring_jobs()
inline constexpr char entryPoint[] = "kovantri_keyring_jobs";

enum class Status {
    Ok,
    NotFound,
    Error, // no store, refused, locked...
};

// Called exactly once per job, on the thread that started it, when the store answers;
// data holds the item for a read that succeeded. The job deletes itself afterwards.
using Finished = std::function<void(Status status, const QByteArray& data)>;

// Jobs on the item `key` of `service`, never falling back to a file in clear.
struct Jobs {
    int version;
    void (*read)(const QString& service, const QString& key, Finished finished);
    void (*write)(const QString& service, const QString& key, const QByteArray& data, Finished finished);
    void (*remove)(const QString& service, const QString& key, Finished finished);
};

using EntryPoint = const Jobs* (*)();

} // namespace kov::keyring
