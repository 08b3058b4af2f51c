#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

namespace kov {

// Finds a function of a shared library, loading the library on first use (it then stays
// loaded for the rest of the run, as a linked one would); null when either is missing.
// Safe from any thread.
void* loadFunction(const char* library, const char* name);
// The same without a warning: null, and why in *why, for a caller that says it itself.
void* findFunction(const char* library, const char* name, QByteArray* why);

// The folder of the program's own modules, made from where the program itself is
// (/proc/self/exe): lib/kovantri beside the bin/ of an installed tree, or the build folder for
// a program of the build tree; empty for a program that is neither. Never a folder of the
// loader's search (LD_LIBRARY_PATH, where an empty entry is the current folder).
QString ownModuleFolder();
// The absolute path of the module file in that folder; empty when there is none.
QByteArray ownModulePath(const char* file);

// The table of functions a module of ours hands out through its one entry point
// (extern "C" const Table* entry()), loaded from its absolute path (ownModulePath) as by
// findFunction; null, and why in *why, when the module, its entry point or a table of this
// version is missing.
template <typename Table>
const Table* loadModuleTable(const char* file, const char* entryPoint, int version, QByteArray* why)
{
    using Entry = const Table* (*)();
    const QByteArray path = ownModulePath(file);
    if (path.isEmpty()) {
        *why = "the program is neither in an installed tree (bin/) nor in its build folder";
        return nullptr;
    }
    const auto entry = reinterpret_cast<Entry>(findFunction(path.constData(), entryPoint, why));
    const Table* table = entry ? entry() : nullptr;
    if (entry && (!table || table->version != version)) {
        *why = "the module is of another version (" + QByteArray::number(table ? table->version : 0) + ")";
        return nullptr;
    }
    return table;
}

// A library's function that is looked up when it is first called, so that a library
// needed only by some runs is not loaded when the program starts. Declared under the
// function's own name in a namespace of the code that calls it, it stands in for the
// library's function there:
//     LazyFunction<decltype(::archive_read_new)> archive_read_new{"libarchive.so.13", "archive_read_new"};
// A call throws LazyFunctionMissing when the function cannot be loaded.
struct LazyFunctionMissing {};

template <typename F>
class LazyFunction;

template <typename R, typename... A>
class LazyFunction<R(A...)> {
public:
    constexpr LazyFunction(const char* library, const char* name) : m_library(library), m_name(name) {}

    R operator()(A... args) const { return resolve()(args...); }

private:
    using Fn = R (*)(A...);
    Fn resolve() const
    {
        void* fn = m_fn.load(std::memory_order_acquire);
        if (!fn) {
            fn = loadFunction(m_library, m_name);
            if (!fn)
                throw LazyFunctionMissing{};
            m_fn.store(fn, std::memory_order_release);
        }
        return reinterpret_cast<Fn>(fn);
    }

    const char* m_library;
    const char* m_name;
    mutable std::atomic<void*> m_fn{nullptr};
};

} // namespace kov
