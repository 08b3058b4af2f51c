#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace kov {

// Where the running program is installed, and the few things that replacing that tree with
// a newer one needs from the system.
class Installation {
public:
    virtual ~Installation() = default;

    // The installed tree: the folder holding the program (bin/) and its data (share/); empty
    // when it cannot be told.
    virtual QString root() const = 0;
    // The program's path inside the tree.
    virtual QString programPath() const { return QStringLiteral("bin/kovantri"); }

    enum class Updatable {
        Yes,
        // Not a tree of its own (a distribution package, /usr/local): another installer owns it.
        NotOwnTree,
        // The tree or the folder around it is not the user's to write.
        NotWritable,
    };
    virtual Updatable updatable() const = 0;

    // Puts a over b and b over a in one step; both folders exist on one file system.
    // Empty on success, else why not.
    virtual QString exchange(const QString& a, const QString& b) = 0;
    // Replaces this process with the program of the installed tree, given arguments (the
    // program's name first is added), and tells the new process which tree it replaced.
    // Returns only when that fails, with why (empty from a stand-in that only pretends).
    virtual QString restart(const QStringList& arguments, const QString& replacedTree) = 0;
    // The tree the previous process replaced (restart above), for this one to remove now
    // that it has started; empty when there is none.
    virtual QString replacedTree() const = 0;
    // What an updater run that did not finish (killed while unpacking, or after the swap) or
    // a run that never removed the replaced tree left behind: the updater's folders beside
    // the tree and its work folders in workFolder, known by their names, that belong to
    // this user. The tree itself is never among them.
    virtual QStringList leftOvers(const QString& workFolder) const
    {
        Q_UNUSED(workFolder);
        return {};
    }
    // Marks one of the updater's folders as in use by this process until the handle goes,
    // so that another start (a command-line run during a download) does not take it for a
    // left-over; null where nothing is marked.
    virtual std::shared_ptr<void> markInUse(const QString& folder) const
    {
        Q_UNUSED(folder);
        return nullptr;
    }
};

// The file in a tree of its own that says the tree updates itself from release archives.
inline QString ownTreeMarker() { return QStringLiteral("share/kovantri/self-update"); }
// The file in a release tree that names its version (one line).
inline QString treeVersionFile() { return QStringLiteral("share/kovantri/version.txt"); }
// How the updater names what it makes: beside the tree, and in its work folder.
inline QString newTreePrefix() { return QStringLiteral(".kovantri-new-"); }
inline QString oldTreePrefix() { return QStringLiteral(".kovantri-old-"); }
inline QString workFolderPrefix() { return QStringLiteral("kova-update-"); }

} // namespace kov
