// The free-form reader on arbitrary bytes. The first two bytes choose the
// shape of the read statements (how many items, and of which kind: integer,
// real, text, or a run of three reals); the rest is the file. Statements are
// read until the file is used up or the reader fails (run_error: an ordinary
// outcome on bad input, not a finding).
#include "base/failure.h"
#include "formats/free_form_reader.h"
#include "scratch_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2 || size > 65536) return 0;
    const int items = 1 + data[0] % 8;
    const std::uint16_t kinds = static_cast<std::uint16_t>(data[1] | data[0] << 8);
    const std::string path = vdx_fuzz::write_input("input.txt", data + 2, size - 2);

    try {
        vdx::free_form_reader in(path, "fuzz_read");
        for (int statement = 0; statement < 64; ++statement) {
            auto s = in.next_statement();
            std::int32_t i = 0;
            double r[3] = {0, 0, 0};
            char text[35];
            for (int k = 0; k < items; ++k) {
                const int kind = kinds >> (2 * k) & 3;
                if (k == 0 && kind == 2) {
                    if (!s.text_or_end_of_file(text, sizeof text)) return 0;
                    continue;
                }
                switch (kind) {
                case 0: s.integer(i); break;
                case 1: s.real(r[0]); break;
                case 2: s.text(text, sizeof text); break;
                default: s.reals(r, 3); break;
                }
            }
            s.end();
        }
        in.close();
    } catch (const vdx::run_error &) {
    }
    return 0;
}
