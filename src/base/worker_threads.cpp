#include "base/worker_threads.h"

#include "base/failure.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vdx {

namespace {
constexpr std::int32_t most_threads = 4096;
}

std::int32_t worker_threads() {
    const char *text = std::getenv("VDX_NUM_THREADS");
    if (text == nullptr || *text == '\0') return 1;
    const char *end = text + std::strlen(text);
    std::int32_t n = 0;
    const auto [stop, error] = std::from_chars(text, end, n);
    if (error != std::errc() || stop != end || n < 1 || n > most_threads) {
        fail("worker_threads", "VDX_NUM_THREADS is \"" + std::string(text) +
                                   "\": it must be a whole number from 1 to " + std::to_string(most_threads));
    }
    return n;
}

void parallel_for(std::int64_t count, std::int64_t grain,
                  const std::function<void(std::int64_t begin, std::int64_t end)> &body) {
    if (count <= 0) return;
    const std::int64_t step = std::max<std::int64_t>(grain, 1);
    const std::int64_t chunks = (count + step - 1) / step;
    const std::int64_t threads = std::min<std::int64_t>(worker_threads(), chunks);
    if (threads <= 1) {
        for (std::int64_t begin = 0; begin < count; begin += step) body(begin, std::min(begin + step, count));
        return;
    }
    // A chunk that fails stops the handing out of the chunks after it; the
    // ones before it run to their end. The failure of the lowest chunk then
    // reaches the caller, the one a single thread would meet.
    std::atomic<std::int64_t> next{0};
    std::atomic<std::int64_t> failed_chunk{chunks};
    std::mutex failure_lock;
    std::exception_ptr failure;
    const auto work = [&] {
        for (std::int64_t c = next.fetch_add(1); c < failed_chunk.load(); c = next.fetch_add(1)) {
            try {
                body(c * step, std::min((c + 1) * step, count));
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failure_lock);
                if (c < failed_chunk.load()) {
                    failed_chunk.store(c);
                    failure = std::current_exception();
                }
                return;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(static_cast<std::size_t>(threads - 1));
        try {
            for (std::int64_t t = 1; t < threads; ++t) helpers.emplace_back(work);
        } catch (const std::system_error &) {
            // Fewer threads than asked: the ones started and this one share the work.
        }
        work();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vdx
