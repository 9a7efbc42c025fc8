// The write unit of a table's files: before-images of overwritten bytes and old sizes, taken back
// when an operation fails part way, and the write-in-progress marker around it.
#include "dbengine/files/WriteUnit.h"

#include "dbengine/files/DataFile.h"
#include "dbengine/files/ScopeExit.h"

#include <algorithm>

namespace vorn {

TWriteUnit::~TWriteUnit() {
    Detach();
}

void TWriteUnit::Begin(TDataFile& data, const std::vector<TFileHandler*>& files) {
    Detach();
    m_data = &data;
    for (TFileHandler* file : files) {
        if (file == nullptr || !file->IsOpen()) continue;
        file->SetWriteObserver(this);
        m_files.push_back(file);
    }
}

TWriteUnit::TFileState& TWriteUnit::StateOf(TFileHandler& file) {
    for (TFileState& state : m_states)
        if (state.File == &file) return state;
    m_states.push_back({&file, file.GetFileSize()});
    return m_states.back();
}

bool TWriteUnit::Covered(const TFileHandler& file, int64_t begin, int64_t end) const {
    // The image that begins nearest at or before `begin`; one that begins earlier and reaches
    // further is missed, which only keeps the same bytes twice (the older copy is restored last).
    auto it = m_imageEnds.upper_bound({&file, begin});
    if (it == m_imageEnds.begin()) return false;
    --it;
    return it->first.first == &file && it->second >= end;
}

void TWriteUnit::BeforeWrite(TFileHandler& file, int64_t offset, int64_t count) {
    if (m_quiet || m_data == nullptr) return;
    if (!m_started) {
        // The marker goes first: the header's before-image (taken whole, so that a header write
        // of the unit needs no second one) is the first kept and the last restored.
        m_started = true;
        BeforeWrite(*m_data, 0, DataHeaderSize);
        m_data->SetWriteMarker(true);
    }
    const int64_t oldSize = StateOf(file).OldSize;
    const int64_t begin = offset;
    const int64_t end = std::min(count == 0 ? oldSize : offset + count, oldSize);
    if (begin >= end || Covered(file, begin, end)) return;
    TImage image{&file, begin, std::vector<uint8_t>(static_cast<size_t>(end - begin))};
    const int64_t got = file.ReadBufferAt(begin, image.Bytes.data(), end - begin, true);
    image.Bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    m_imageBytes += static_cast<int64_t>(image.Bytes.size());
    int64_t& imageEnd = m_imageEnds[{&file, begin}];
    imageEnd = std::max(imageEnd, begin + static_cast<int64_t>(image.Bytes.size()));
    m_images.push_back(std::move(image));
}

void TWriteUnit::Commit() {
    if (m_data == nullptr) return;
    if (m_started) {
        m_quiet = true;
        TScopeExit watchAgain([this] { m_quiet = false; });
        m_data->SetWriteMarker(false);
    }
    Detach();
}

void TWriteUnit::Rollback() {
    if (m_data == nullptr) return;
    m_quiet = true;
    TScopeExit end([this] { Detach(); });
    if (!m_started) return;
    for (const TFileState& state : m_states) {
        if (state.File->GetFileSize() > state.OldSize) state.File->WriteBufferAt(state.OldSize, nullptr, 0);
    }
    for (auto it = m_images.rbegin(); it != m_images.rend(); ++it)
        if (!it->Bytes.empty())
            it->File->WriteBufferAt(it->Offset, it->Bytes.data(), static_cast<int64_t>(it->Bytes.size()));
}

void TWriteUnit::Abandon() noexcept {
    Detach();
}

void TWriteUnit::Detach() noexcept {
    // Whatever the file says now is what the next header read finds.
    if (m_data != nullptr) m_data->ForgetWriteMarker();
    for (TFileHandler* file : m_files)
        if (file->WriteObserver() == this) file->SetWriteObserver(nullptr);
    m_files.clear();
    m_states.clear();
    m_images.clear();
    m_imageEnds.clear();
    m_imageBytes = 0;
    m_started = false;
    m_quiet = false;
    m_data = nullptr;
}

} // namespace vorn
