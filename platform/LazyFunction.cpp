#include "platform/LazyFunction.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace kov {

QString ownModuleFolder()
{
    static const QString folder = [] {
        const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
        if (program.isEmpty())
            return QString();
        const QDir dir = QFileInfo(program).absoluteDir();
        // Installed: bin/kovantri and lib/kovantri/ in one tree.
        if (dir.dirName() == QLatin1String("bin"))
            return QDir::cleanPath(dir.absolutePath() + QStringLiteral("/../lib/kovantri"));
#ifdef KOVANTRI_BUILD_FOLDER
        // A program of the build tree (the program, the tests, the benchmarks) takes the
        // modules built beside it; an installed copy never looks there.
        const QString build = QFileInfo(QStringLiteral(KOVANTRI_BUILD_FOLDER)).canonicalFilePath();
        if (!build.isEmpty() && program.startsWith(build + QLatin1Char('/')))
            return build;
#endif
        return QString();
    }();
    return folder;
}

QByteArray ownModulePath(const char* file)
{
    const QString folder = ownModuleFolder();
    if (folder.isEmpty())
        return {};
    return QFile::encodeName(folder + QLatin1Char('/') + QString::fromLocal8Bit(file));
}

void* findFunction(const char* library, const char* name, QByteArray* why)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    void* fn = handle ? dlsym(handle, name) : nullptr;
    if (!fn)
        *why = dlerror();
    return fn;
}

void* loadFunction(const char* library, const char* name)
{
    QByteArray why;
    void* fn = findFunction(library, name, &why);
    if (!fn)
        qWarning("cannot load %s from %s: %s", name, library, why.constData());
    return fn;
}

} // namespace kov
