/*
 * Drives the core the way a test needs it: constructing a PlugInHost resets the core and registers
 * its environment, load() fetches the driver, and the property helpers and ops() then call through
 * that driver. In the other direction the core calls captureless lambdas, which find their way
 * back to the object through a context pointer or the host table and append to its public vectors.
 * Nothing deferred happens by itself: time stands still until a test changes `now`, and
 * handed-over work waits for runQueue(). load() has to succeed before any helper is used, since
 * they all dereference `driver`.
 */
#pragma once
// Plays the audio server for the plug-in core: loads it through its factory, hands it a host
// table that records every notice, storage write and configuration request, a host clock that
// moves only when told, and a queue of the work it hands to other threads, run on demand.

#include "driver/Tarnwell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kovantri::test {

// One PropertiesChanged call. Selectors keep the order they were sent in, so equality fails if the
// same ones arrive in another order or split over two calls.
struct Notice {
    AudioObjectID object;
    std::vector<AudioObjectPropertySelector> selectors;
    bool operator==(const Notice&) const = default;
};

// A request is only recorded, never carried out: a test that wants the change made calls
// PerformDeviceConfigurationChange itself.
struct ConfigurationRequest {
    AudioObjectID device;
    UInt64 action;
    bool operator==(const ConfigurationRequest&) const = default;
};

// `arg` belongs to `work`, so each entry has to be run exactly once, even if only to clean up.
struct QueuedWork {
    UInt64 delayNs;
    void (*work)(void*);
    void* arg;
};

// Takes the highest byte first, by shifts of 24, 16, 8 and 0: 0x6d697820 becomes "mix ".
inline std::string fourCC(UInt32 code)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[i] = char((code >> (24 - 8 * i)) & 0xff);
    return s;
}

class PlugInHost {
public:
    // Ticks of the host clock; a tick is numerator/denominator nanoseconds.
    UInt64 now = 1000000;
    std::vector<Notice> notices;
    std::vector<ConfigurationRequest> requests;
    std::vector<QueuedWork> queue;
    std::vector<std::string> logged;
    // Holds one reference to each value, given back when the value is replaced or the host is
    // destroyed.
    std::map<std::string, KovValueRef> storage;
    AudioServerPlugInDriverRef driver = nullptr;

    explicit PlugInHost(UInt32 numerator = 1, UInt32 denominator = 1, const char* bundle = "", const char* version = "")
    {
        // Clears what an earlier host left in the core, before the new environment is set.
        Tarnwell_ResetToLoadState();
        TarnwellEnvironment env{};
        // The core keeps `this` as its context and m_host.self points here too, so a PlugInHost
        // must not be copied or moved once built.
        env.context = this;
        env.hostTime = [](void* c) { return static_cast<PlugInHost*>(c)->now; };
        env.timebaseNumerator = numerator;
        env.timebaseDenominator = denominator;
        env.dispatch = [](void* c, UInt64 delay, void (*work)(void*), void* arg) {
            static_cast<PlugInHost*>(c)->queue.push_back({delay, work, arg});
        };
        env.log = [](void* c, const char* m) { static_cast<PlugInHost*>(c)->logged.emplace_back(m); };
        env.bundleDirectory = bundle;
        env.bundleVersion = version;
        Tarnwell_SetEnvironment(&env);

        // One call makes one Notice, however many addresses it carries. Every address is expected
        // to be global scope, element 0, which is why Notice stores selectors alone.
        m_host.table.PropertiesChanged = [](AudioServerPlugInHostRef h, AudioObjectID object, UInt32 count,
                                            const AudioObjectPropertyAddress* addresses) -> OSStatus {
            Notice n{object, {}};
            for (UInt32 i = 0; i < count; ++i) {
                EXPECT_EQ(addresses[i].mScope, UInt32(kAudioObjectPropertyScopeGlobal));
                EXPECT_EQ(addresses[i].mElement, 0u);
                n.selectors.push_back(addresses[i].mSelector);
            }
            self(h)->notices.push_back(n);
            return 0;
        };
        // A missing key is no error: the status is 0 and the value null. A found value is
        // retained, so the caller gets a reference of its own to release.
        m_host.table.CopyFromStorage = [](AudioServerPlugInHostRef h, KovStringRef key, KovValueRef* out) -> OSStatus {
            auto& s = self(h)->storage;
            auto it = s.find(KovValueText(key));
            *out = it == s.end() ? nullptr : KovValueRetain(it->second);
            return 0;
        };
        m_host.table.WriteToStorage = [](AudioServerPlugInHostRef h, KovStringRef key, KovValueRef value) -> OSStatus {
            auto& slot = self(h)->storage[KovValueText(key)];
            KovValueRelease(slot);
            slot = KovValueRetain(value);
            return 0;
        };
        m_host.table.RequestDeviceConfigurationChange = [](AudioServerPlugInHostRef h, AudioObjectID device,
                                                           UInt64 action, void*) -> OSStatus {
            self(h)->requests.push_back({device, action});
            return 0;
        };
        m_host.self = this;
    }

    ~PlugInHost()
    {
        // The references go first, then the leftover work runs while the core still has its
        // environment; only after that is the core reset and cut off from this object.
        for (auto& [key, value] : storage)
            KovValueRelease(value);
        for (const auto& w : queue) // work never run still owns its closure
            w.work(w.arg);
        Tarnwell_ResetToLoadState();
        Tarnwell_SetEnvironment(nullptr);
    }

    // The load sequence of the audio server: factory, driver interface, Initialize.
    void load()
    {
        // A failed ASSERT leaves only this function, so callers wrap load() in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        void* factory = Tarnwell_Create(nullptr, kAudioServerPlugInTypeUUID);
        ASSERT_NE(factory, nullptr);
        void* d = nullptr;
        ASSERT_EQ((*static_cast<AudioServerPlugInDriverRef>(factory))
                      ->QueryInterface(factory, kAudioServerPlugInDriverInterfaceUUID, &d),
                  0);
        driver = static_cast<AudioServerPlugInDriverRef>(d);
        ASSERT_EQ((*driver)->Initialize(driver, &m_host.table), 0);
    }

    const AudioServerPlugInDriverInterface& ops() const { return **driver; }

    // Runs the queued work as the dispatch queue would (its delay is checked by the caller).
    void runQueue()
    {
        // The queue is emptied before anything runs, so work that queues more work adds to a fresh
        // list, which waits for the next call.
        auto work = std::move(queue);
        queue.clear();
        for (const auto& w : work)
            w.work(w.arg);
    }

    static AudioObjectPropertyAddress address(UInt32 selector, UInt32 scope = kAudioObjectPropertyScopeGlobal)
    {
        return {selector, scope, kAudioObjectPropertyElementMain};
    }

    OSStatus size(AudioObjectID object, UInt32 selector, UInt32& out, UInt32 scope = kAudioObjectPropertyScopeGlobal,
                  UInt32 qualifierSize = 0, const void* qualifier = nullptr)
    {
        const auto a = address(selector, scope);
        return ops().GetPropertyDataSize(driver, object, 0, &a, qualifierSize, qualifier, &out);
    }

    OSStatus get(AudioObjectID object, UInt32 selector, void* data, UInt32 inSize, UInt32& outSize,
                 UInt32 scope = kAudioObjectPropertyScopeGlobal, UInt32 qualifierSize = 0,
                 const void* qualifier = nullptr)
    {
        const auto a = address(selector, scope);
        return ops().GetPropertyData(driver, object, 0, &a, qualifierSize, qualifier, inSize, &outSize, data);
    }

    // For fixed-size properties: the driver must report exactly sizeof(T) bytes, so a wrong T
    // fails here.
    template <typename T>
    T value(AudioObjectID object, UInt32 selector, UInt32 scope = kAudioObjectPropertyScopeGlobal)
    {
        T v{};
        UInt32 out = 0;
        EXPECT_EQ(get(object, selector, &v, sizeof v, out, scope), 0) << fourCC(selector) << " of " << object;
        EXPECT_EQ(out, sizeof v) << fourCC(selector) << " of " << object;
        return v;
    }

    std::vector<UInt32> list(AudioObjectID object, UInt32 selector, UInt32 scope = kAudioObjectPropertyScopeGlobal,
                             UInt32 bufferBytes = 64)
    {
        // The filler shows up in the result if the driver reports more than it wrote. The extra
        // element keeps the buffer non-empty even for bufferBytes 0. By default 64 bytes take 16
        // ids; a reported size of 12 gives a list of 3.
        std::vector<UInt32> v(bufferBytes / 4 + 1, 0xdeadbeef);
        UInt32 out = 0;
        EXPECT_EQ(get(object, selector, v.data(), bufferBytes, out, scope), 0) << fourCC(selector) << " of " << object;
        v.resize(out / 4);
        return v;
    }

    // A string property's text; the reference is released.
    std::string text(AudioObjectID object, UInt32 selector, OSStatus* status = nullptr)
    {
        // Passing `status` hands the check to the caller, for reads that are meant to fail;
        // without it a non-zero status fails the test. A null string reads as "(none)", which
        // keeps it apart from an empty one.
        KovValueRef s = nullptr;
        UInt32 out = 0;
        const OSStatus st = get(object, selector, &s, sizeof s, out);
        if (status)
            *status = st;
        else
            EXPECT_EQ(st, 0) << fourCC(selector) << " of " << object;
        std::string t = s ? KovValueText(s) : "(none)";
        KovValueRelease(s);
        return t;
    }

    // `size` can be given apart from T, to send a size that does not match the value.
    template <typename T>
    OSStatus set(AudioObjectID object, UInt32 selector, const T& v, UInt32 size = sizeof(T),
                 UInt32 scope = kAudioObjectPropertyScopeGlobal)
    {
        const auto a = address(selector, scope);
        return ops().SetPropertyData(driver, object, 0, &a, 0, nullptr, size, &v);
    }

private:
    // `table` has to stay the first member: the driver is given its address, and self() casts that
    // address back to Host. The braces on m_host leave every table entry the constructor does not
    // fill null.
    struct Host {
        AudioServerPlugInHostInterface table;
        PlugInHost* self;
    } m_host{};
    static PlugInHost* self(AudioServerPlugInHostRef h) { return reinterpret_cast<const Host*>(h)->self; }
};

} // namespace kovantri::test
