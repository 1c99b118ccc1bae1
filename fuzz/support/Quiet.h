#pragma once

#include <glog/logging.h>

extern "C" {
#include <libavutil/log.h>
}

namespace Vexmor::Fuzz {

// Bad input makes FFmpeg and the plug-in log on every run; that only slows
// the fuzzer down.
inline void Quiet() {
    av_log_set_level(AV_LOG_QUIET);
    FLAGS_minloglevel = google::GLOG_FATAL;
    FLAGS_v = 0;
}

}  // namespace Vexmor::Fuzz
