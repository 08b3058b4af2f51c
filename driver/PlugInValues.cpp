// Reference-counted strings, URLs, booleans and numbers of the plug-in interface.
#include "driver/AudioServerPlugIn.h"

#include <atomic>
#include <string>

// One layout serves all four kinds: text holds strings and URLs, number holds booleans and
// numbers. The count starts at one, the creator's own reference.
struct KovValue {
    std::atomic<long> references{1};
    KovValueKind kind;
    std::string text;
    int64_t number = 0;
};

namespace {
std::atomic<long> g_live{0};

KovValueRef make(KovValueKind kind)
{
    auto* v = new KovValue;
    v->kind = kind;
    g_live.fetch_add(1, std::memory_order_relaxed);
    return v;
}
} // namespace

extern "C" {

const KovUUIDBytes kAudioServerPlugInTypeUUID = {
    {0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB}};
const KovUUIDBytes kAudioServerPlugInDriverInterfaceUUID = {
    {0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, 0x00, 0x8F, 0x96, 0xE7, 0xD2, 0x3B, 0x17}};
const KovUUIDBytes kIUnknownUUID = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

KovStringRef KovStringCreate(const char* utf8)
{
    KovValueRef v = make(KovValueString);
    v->text = utf8 ? utf8 : "";
    return v;
}

KovValueRef KovURLCreateWithPath(const char* path)
{
    KovValueRef v = make(KovValueURL);
    v->text = std::string("file://") + (path ? path : "");
    return v;
}

KovValueRef KovBooleanCreate(bool value)
{
    KovValueRef v = make(KovValueBoolean);
    v->number = value ? 1 : 0;
    return v;
}

KovValueRef KovNumberCreate(int64_t value)
{
    KovValueRef v = make(KovValueNumber);
    v->number = value;
    return v;
}

KovValueRef KovValueRetain(KovValueRef value)
{
    // Relaxed order is enough for adding: the caller already holds a reference, so the value
    // cannot vanish meanwhile.
    if (value)
        value->references.fetch_add(1, std::memory_order_relaxed);
    return value;
}

void KovValueRelease(KovValueRef value)
{
    // fetch_sub returns the count before the decrement, so 1 marks the last reference. The
    // acquire-release order makes other threads' earlier use of the value finish before the
    // delete.
    if (value && value->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete value;
        g_live.fetch_sub(1, std::memory_order_relaxed);
    }
}

// Null answers 0, which matches none of the kinds.
KovValueKind KovValueGetKind(KovValueRef value) { return value ? value->kind : KovValueKind(0); }

const char* KovValueText(KovValueRef value)
{
    // The pointer belongs to the value and dies with it; copy the text to keep it longer.
    return value && (value->kind == KovValueString || value->kind == KovValueURL) ? value->text.c_str() : "";
}

// Reads number whatever the kind: the number 5 is true, and a string is false because its number
// stays 0.
bool KovValueBooleanValue(KovValueRef value) { return value && value->number != 0; }

int64_t KovValueNumberValue(KovValueRef value) { return value ? value->number : 0; }

long KovValueRetainCount(KovValueRef value) { return value ? value->references.load() : 0; }

long KovValueLiveCount(void) { return g_live.load(); }

} // extern "C"
