#pragma once

#include "platform/linux/Internal.h"

#include "platform/Installation.h"

#include <functional>

namespace kov {

// The tree around /proc/self/exe (bin/kovantri in it). It is the program's own when it holds
// the self-update marker; a tree without it belongs to a package manager or a shared prefix,
// which must never be swapped as a whole.
class LinuxInstallation final : public Installation {
public:
    // Replaces the process: the program, its argument vector and environment entries
    // ("NAME=value") to add. The real one returns only on failure (false, errno set); a
    // stand-in for tests returns true for "replaced".
    using Exec = std::function<bool(const QString& program, const QStringList& argv, const QStringList& environment)>;

    // root empty: the tree of the running program. exec empty: execve.
    explicit LinuxInstallation(QString root = {}, Exec exec = {});

    QString root() const override { return m_root; }
    Updatable updatable() const override;
    QString exchange(const QString& a, const QString& b) override;
    QString restart(const QStringList& arguments, const QString& replacedTree) override;
    QString replacedTree() const override;
    QStringList leftOvers(const QString& workFolder) const override;
    std::shared_ptr<void> markInUse(const QString& folder) const override;

    static constexpr const char* replacedVariable = "KOVANTRI_REPLACED_TREE";

private:
    QString m_root;
    Exec m_exec;
};

} // namespace kov
