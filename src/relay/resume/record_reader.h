// Cuts a resumable link's opened bytes, as they come in any split, into
// whole records, and keeps the start of the next one until its rest comes.
// A new link starts a new reader: a record cut by a break is sent again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "relay/resume/resume_record.h"

namespace resume {

class RecordReader {
  public:
    // Hands each whole record to handle(const Record&), which says whether
    // to go on. False when a record is malformed or handle said no; the
    // reader is then of no further use.
    template <class Handle>
    bool Take(seal::Bytes opened, Handle&& handle);

  private:
    template <class Handle>
    bool TakeWhole(seal::Bytes bytes, std::size_t& used, Handle&& handle);

    std::vector<std::uint8_t> m_pending;  // the start of a record
};

template <class Handle>
bool RecordReader::TakeWhole(seal::Bytes bytes, std::size_t& used, Handle&& handle) {
    used = 0;
    while (used < bytes.size) {
        Record record;
        std::size_t size = 0;
        switch (ReadRecord({bytes.data + used, bytes.size - used}, record, size)) {
            case ReadResult::malformed:
                return false;
            case ReadResult::partial:
                return true;
            case ReadResult::whole:
                if (!handle(static_cast<const Record&>(record))) {
                    return false;
                }
                used += size;
        }
    }
    return true;
}

// Records wholly inside what came are read where they lie; of a record cut
// between two receives, only its own bytes are gathered.
template <class Handle>
bool RecordReader::Take(seal::Bytes opened, Handle&& handle) {
    std::size_t offset = 0;
    while (!m_pending.empty()) {
        Record record;
        std::size_t size = 0;
        const ReadResult result = ReadRecord({m_pending.data(), m_pending.size()}, record, size);
        if (result == ReadResult::malformed) {
            return false;
        }
        if (result == ReadResult::whole) {
            if (!handle(static_cast<const Record&>(record))) {
                return false;
            }
            m_pending.clear();
            break;
        }
        if (offset == opened.size) {
            return true;
        }
        const std::size_t more = std::min(size - m_pending.size(), opened.size - offset);
        m_pending.insert(m_pending.end(), opened.data + offset, opened.data + offset + more);
        offset += more;
    }
    std::size_t used = 0;
    if (!TakeWhole({opened.data + offset, opened.size - offset}, used, handle)) {
        return false;
    }
    m_pending.assign(opened.data + offset + used, opened.data + opened.size);
    return true;
}

}  // namespace resume
