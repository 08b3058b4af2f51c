#pragma once

// The libpulse functions the audio service calls, looked up when it first talks to the
// sound server, so that the library and the sound file codecs it brings along are not
// loaded when the program starts. Included by that one file, after the libpulse headers:
// inside namespace kov these names stand in for the library's own.
#include "platform/LazyFunction.h"

#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>

namespace kov {
namespace {

static_assert(PA_API_VERSION == 12, "libpulse of this interface is libpulse.so.0");
constexpr const char* kPulseLibrary = "libpulse.so.0";

#define KOV_PULSE(fn) LazyFunction<decltype(::fn)> fn{kPulseLibrary, #fn};
KOV_PULSE(pa_channel_map_init_stereo)
KOV_PULSE(pa_context_connect)
KOV_PULSE(pa_context_disconnect)
KOV_PULSE(pa_context_errno)
KOV_PULSE(pa_context_get_card_info_by_index)
KOV_PULSE(pa_context_get_card_info_list)
KOV_PULSE(pa_context_get_module_info)
KOV_PULSE(pa_context_get_module_info_list)
KOV_PULSE(pa_context_get_server_info)
KOV_PULSE(pa_context_get_sink_info_by_index)
KOV_PULSE(pa_context_get_sink_info_list)
KOV_PULSE(pa_context_get_sink_input_info)
KOV_PULSE(pa_context_get_sink_input_info_list)
KOV_PULSE(pa_context_get_state)
KOV_PULSE(pa_context_load_module)
KOV_PULSE(pa_context_new)
KOV_PULSE(pa_context_proplist_update)
KOV_PULSE(pa_context_set_default_sink)
KOV_PULSE(pa_context_set_sink_mute_by_index)
KOV_PULSE(pa_context_set_sink_volume_by_index)
KOV_PULSE(pa_context_set_state_callback)
KOV_PULSE(pa_context_set_subscribe_callback)
KOV_PULSE(pa_context_subscribe)
KOV_PULSE(pa_context_unload_module)
KOV_PULSE(pa_context_unref)
KOV_PULSE(pa_cvolume_equal)
KOV_PULSE(pa_cvolume_max)
KOV_PULSE(pa_cvolume_scale)
KOV_PULSE(pa_cvolume_set)
KOV_PULSE(pa_cvolume_valid)
KOV_PULSE(pa_gettimeofday)
KOV_PULSE(pa_operation_cancel)
KOV_PULSE(pa_operation_get_state)
KOV_PULSE(pa_operation_unref)
KOV_PULSE(pa_proplist_free)
KOV_PULSE(pa_proplist_gets)
KOV_PULSE(pa_proplist_iterate)
KOV_PULSE(pa_proplist_new)
KOV_PULSE(pa_proplist_sets)
KOV_PULSE(pa_stream_begin_write)
KOV_PULSE(pa_stream_connect_playback)
KOV_PULSE(pa_stream_connect_record)
KOV_PULSE(pa_stream_cork)
KOV_PULSE(pa_stream_disconnect)
KOV_PULSE(pa_stream_drop)
KOV_PULSE(pa_stream_get_state)
KOV_PULSE(pa_stream_new)
KOV_PULSE(pa_stream_peek)
KOV_PULSE(pa_stream_readable_size)
KOV_PULSE(pa_stream_set_read_callback)
KOV_PULSE(pa_stream_set_state_callback)
KOV_PULSE(pa_stream_set_underflow_callback)
KOV_PULSE(pa_stream_set_overflow_callback)
KOV_PULSE(pa_stream_set_write_callback)
KOV_PULSE(pa_stream_unref)
KOV_PULSE(pa_stream_write)
KOV_PULSE(pa_threaded_mainloop_free)
KOV_PULSE(pa_threaded_mainloop_get_api)
KOV_PULSE(pa_threaded_mainloop_lock)
KOV_PULSE(pa_threaded_mainloop_new)
KOV_PULSE(pa_threaded_mainloop_signal)
KOV_PULSE(pa_threaded_mainloop_start)
KOV_PULSE(pa_threaded_mainloop_stop)
KOV_PULSE(pa_threaded_mainloop_unlock)
KOV_PULSE(pa_threaded_mainloop_wait)
KOV_PULSE(pa_timeval_add)
KOV_PULSE(pa_timeval_cmp)
#undef KOV_PULSE

} // namespace
} // namespace kov
