#pragma once
// A replacement of a whole file that fails at each of its file calls, or
// that a power loss cuts short there (with every outcome of the writes not
// yet flushed): what it leaves must read as the old contents or the new
// ones, whole.

#include "support/CrashModel.h"
#include "support/FileFaults.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace synctest {

// writeOld and writeNew write the two versions; read says which one is
// there, "old" or "new", or what else it found.
inline void ExpectOldOrNewAfterEveryFailure(const std::function<void()>& writeOld,
                                            const std::function<void()>& writeNew,
                                            const std::function<std::string()>& read)
{
    namespace fault = kestovar::fault;
    writeOld();
    fault::FailAtWrite(0);
    writeNew();
    ASSERT_EQ(read(), "new");
    const long calls = fault::WritesSoFar();
    for (long k = 1; k <= calls; ++k) {
        SCOPED_TRACE(testing::Message() << "failing call " << k);
        writeOld();
        fault::FailAtWrite(k);
        EXPECT_ANY_THROW(writeNew());
        fault::FailAtWrite(0);
        const std::string now = read();
        EXPECT_TRUE(now == "old" || now == "new") << now;
    }
    for (long k = 1; k <= calls + 1; ++k) {
        std::size_t outcomes = 1;
        for (std::size_t o = 0; o < outcomes; ++o) {
            SCOPED_TRACE(testing::Message() << "power loss at call " << k << ", outcome " << o);
            writeOld();
            fault::RecordUnflushed(true);
            fault::FailFromWrite(k);
            try {
                writeNew();
            } catch (const std::exception&) {
            }
            fault::FailAtWrite(0);
            if (o == 0)
                outcomes = fault::CrashOutcomes();
            fault::ApplyCrashOutcome(o);
            const std::string now = read();
            EXPECT_TRUE(now == "old" || now == "new") << now;
        }
    }
}

}  // namespace synctest
