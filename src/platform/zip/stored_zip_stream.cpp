#include "platform/zip/stored_zip_stream.h"

#include "platform/zip/crc32.h"

#include <cstring>
#include <ctime>
#include <tuple>

namespace platform::zip {

namespace {

constexpr qint64 kMax32 = 0xFFFFFFFFLL;
constexpr qint64 kMax16 = 0xFFFF;
constexpr quint16 kFlags = 0x0008 | 0x0800;  // sizes in a data descriptor; UTF-8 names
constexpr quint16 kVersion = 20;
constexpr quint16 kVersionZip64 = 45;
constexpr quint16 kMadeByUnix = 3 << 8;
constexpr quint32 kRegularFile = 0100644u << 16;
constexpr qint64 kLocalHeaderBytes = 30;
constexpr qint64 kDirectoryRecordBytes = 46;
constexpr qint64 kZip64EndBytes = 56;
constexpr qint64 kZip64LocatorBytes = 20;
constexpr qint64 kEndBytes = 22;
// A ZIP64 entry's local header carries the ZIP64 field (sizes still zero) so that a reader going
// front to back knows its data descriptor holds 8-byte sizes.
constexpr qint64 kLocalZip64ExtraBytes = 20;

void put16(QByteArray& out, quint16 v) {
    const char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    out.append(b, 2);
}
void put32(QByteArray& out, quint32 v) {
    put16(out, static_cast<quint16>(v & 0xffff));
    put16(out, static_cast<quint16>(v >> 16));
}
void put64(QByteArray& out, quint64 v) {
    put32(out, static_cast<quint32>(v & 0xffffffffu));
    put32(out, static_cast<quint32>(v >> 32));
}
quint32 capped32(qint64 v) { return v >= kMax32 ? 0xFFFFFFFFu : static_cast<quint32>(v); }

// The MS-DOS time and date of the local time of `seconds` (1980 at the earliest).
std::pair<quint16, quint16> dosTimeAndDate(qint64 seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local {};
    if (!::localtime_r(&t, &local) || local.tm_year < 80) return {0, static_cast<quint16>((1 << 5) | 1)};
    const auto time = static_cast<quint16>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    const auto date = static_cast<quint16>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    return {time, date};
}

qint64 directoryExtraBytes(qint64 size, qint64 offset) {
    const qint64 fields = (size >= kMax32 ? 16 : 0) + (offset >= kMax32 ? 8 : 0);
    return fields ? fields + 4 : 0;
}

}  // namespace

bool StoredZipStream::Entry::isZip64() const { return size >= kMax32; }

Status StoredZipStream::add(Entry entry) {
    if (m_started) return fail(QStringLiteral("Dem ZIP-Datenstrom können keine Einträge mehr hinzugefügt werden."));
    if (entry.name.isEmpty() || entry.name.size() > kMax16) return fail(QStringLiteral("Ungültiger Name eines ZIP-Eintrags."));
    entry.offset = m_dataEnd;
    m_dataEnd += kLocalHeaderBytes + entry.name.size() + (entry.isZip64() ? kLocalZip64ExtraBytes : 0) + entry.size + (entry.isZip64() ? 24 : 16);
    m_entries.push_back(std::move(entry));
    return {};
}

Status StoredZipStream::addFile(const QString& name, const QString& path, Observer observe) {
    auto watched = WatchedFile::watch(path);
    if (!watched) return watched.error();
    Entry e;
    e.name = name.toUtf8();
    e.size = watched->size();
    std::tie(e.dosTime, e.dosDate) = dosTimeAndDate(watched->modifiedAt());
    e.file.emplace(std::move(*watched));
    e.observe = std::move(observe);
    return add(std::move(e));
}

Status StoredZipStream::addDeferred(const QString& name, qint64 size, Deferred build) {
    if (size < 0) return fail(QStringLiteral("Ungültige Größe eines ZIP-Eintrags."));
    Entry e;
    e.name = name.toUtf8();
    e.size = size;
    std::tie(e.dosTime, e.dosDate) = dosTimeAndDate(std::time(nullptr));
    e.build = std::move(build);
    return add(std::move(e));
}

Status StoredZipStream::addPassThrough(const QString& name, qint64 size) {
    if (size < 0) return fail(QStringLiteral("Ungültige Größe eines ZIP-Eintrags."));
    Entry e;
    e.name = name.toUtf8();
    e.size = size;
    std::tie(e.dosTime, e.dosDate) = dosTimeAndDate(std::time(nullptr));
    e.passThrough = true;
    return add(std::move(e));
}

bool StoredZipStream::atPassThrough() const {
    return !m_failure && m_phase == Phase::Data && m_pendingOffset == m_pending.size() && m_current < m_entries.size() &&
           m_entries[m_current].passThrough;
}

Status StoredZipStream::passedThrough(quint32 crc) {
    if (!atPassThrough()) return fail(QStringLiteral("Der ZIP-Datenstrom steht vor keinem durchgereichten Eintrag."));
    Entry& e = m_entries[m_current];
    e.crc = crc;
    m_dataDone = e.size;
    m_produced += e.size;
    m_phase = Phase::Descriptor;
    return {};
}

qint64 StoredZipStream::directorySize() const {
    qint64 bytes = 0;
    for (const Entry& e : m_entries) bytes += kDirectoryRecordBytes + e.name.size() + directoryExtraBytes(e.size, e.offset);
    return bytes;
}

qint64 StoredZipStream::size() const {
    const qint64 directory = directorySize();
    const bool zip64 = static_cast<qint64>(m_entries.size()) >= kMax16 || m_dataEnd >= kMax32 || directory >= kMax32;
    return m_dataEnd + directory + (zip64 ? kZip64EndBytes + kZip64LocatorBytes : 0) + kEndBytes;
}

QByteArray StoredZipStream::localHeader(const Entry& e) const {
    // CRC-32 and sizes follow the data; a reader takes them from the central directory.
    const bool zip64 = e.isZip64();
    QByteArray h;
    h.reserve(kLocalHeaderBytes + e.name.size() + kLocalZip64ExtraBytes);
    put32(h, 0x04034b50);
    put16(h, zip64 ? kVersionZip64 : kVersion);
    put16(h, kFlags);
    put16(h, 0);  // stored
    put16(h, e.dosTime);
    put16(h, e.dosDate);
    put32(h, 0);
    put32(h, zip64 ? 0xFFFFFFFFu : 0);
    put32(h, zip64 ? 0xFFFFFFFFu : 0);
    put16(h, static_cast<quint16>(e.name.size()));
    put16(h, static_cast<quint16>(zip64 ? kLocalZip64ExtraBytes : 0));
    h += e.name;
    if (zip64) {
        put16(h, 0x0001);
        put16(h, 16);
        put64(h, 0);
        put64(h, 0);
    }
    return h;
}

QByteArray StoredZipStream::descriptor(const Entry& e) const {
    QByteArray d;
    put32(d, 0x08074b50);
    put32(d, e.crc);
    if (e.isZip64()) {
        put64(d, static_cast<quint64>(e.size));
        put64(d, static_cast<quint64>(e.size));
    } else {
        put32(d, static_cast<quint32>(e.size));
        put32(d, static_cast<quint32>(e.size));
    }
    return d;
}

QByteArray StoredZipStream::directory() const {
    QByteArray out;
    const qint64 directoryBytes = directorySize();
    out.reserve(directoryBytes + kZip64EndBytes + kZip64LocatorBytes + kEndBytes);
    for (const Entry& e : m_entries) {
        put32(out, 0x02014b50);
        put16(out, kMadeByUnix | kVersionZip64);
        put16(out, e.isZip64() || e.offset >= kMax32 ? kVersionZip64 : kVersion);
        put16(out, kFlags);
        put16(out, 0);
        put16(out, e.dosTime);
        put16(out, e.dosDate);
        put32(out, e.crc);
        put32(out, capped32(e.size));
        put32(out, capped32(e.size));
        put16(out, static_cast<quint16>(e.name.size()));
        put16(out, static_cast<quint16>(directoryExtraBytes(e.size, e.offset)));
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, kRegularFile);
        put32(out, capped32(e.offset));
        out += e.name;
        if (const qint64 extra = directoryExtraBytes(e.size, e.offset)) {
            put16(out, 0x0001);
            put16(out, static_cast<quint16>(extra - 4));
            if (e.size >= kMax32) {
                put64(out, static_cast<quint64>(e.size));
                put64(out, static_cast<quint64>(e.size));
            }
            if (e.offset >= kMax32) put64(out, static_cast<quint64>(e.offset));
        }
    }
    const qint64 count = static_cast<qint64>(m_entries.size());
    if (count >= kMax16 || m_dataEnd >= kMax32 || directoryBytes >= kMax32) {
        const qint64 zip64End = m_dataEnd + directoryBytes;
        put32(out, 0x06064b50);
        put64(out, kZip64EndBytes - 12);
        put16(out, kMadeByUnix | kVersionZip64);
        put16(out, kVersionZip64);
        put32(out, 0);
        put32(out, 0);
        put64(out, static_cast<quint64>(count));
        put64(out, static_cast<quint64>(count));
        put64(out, static_cast<quint64>(directoryBytes));
        put64(out, static_cast<quint64>(m_dataEnd));
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, static_cast<quint64>(zip64End));
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<quint16>(std::min(count, kMax16)));
    put16(out, static_cast<quint16>(std::min(count, kMax16)));
    put32(out, capped32(directoryBytes));
    put32(out, capped32(m_dataEnd));
    put16(out, 0);
    return out;
}

Expected<qsizetype> StoredZipStream::readData(Entry& e, char* into, qsizetype capacity) {
    if (m_dataDone == 0 && !(e.file && e.file->isOpen()) && e.built.isNull()) {
        e.crc = 0;
        if (e.file) {
            if (auto s = e.file->open(); !s) return s.error();
        } else {
            auto built = e.build();
            if (!built) return built.error();
            if (built->size() != e.size) {
                return fail(QStringLiteral("Der Eintrag %1 hat nicht die angekündigte Größe.").arg(QString::fromUtf8(e.name)));
            }
            e.built = std::move(*built);
            if (e.built.isNull()) e.built = QByteArray("");  // started, even when empty
        }
    }
    const qsizetype n = static_cast<qsizetype>(std::min<qint64>(capacity, e.size - m_dataDone));
    if (e.file) {
        if (auto s = e.file->read(into, n); !s) return s.error();
        if (e.observe && n > 0) e.observe(QByteArrayView(into, n));
    } else {
        std::memcpy(into, e.built.constData() + m_dataDone, static_cast<size_t>(n));
    }
    e.crc = crc32(e.crc, into, n);
    m_dataDone += n;
    if (m_dataDone == e.size) {
        if (e.file) {
            if (auto s = e.file->finish(); !s) return s.error();
        } else {
            e.built = QByteArray();
        }
    }
    return n;
}

Expected<qsizetype> StoredZipStream::read(char* into, qsizetype capacity) {
    if (m_failure) return *m_failure;
    m_started = true;
    qsizetype filled = 0;
    while (filled < capacity && m_phase != Phase::Done) {
        if (m_pendingOffset < m_pending.size()) {
            const qsizetype n = std::min(capacity - filled, m_pending.size() - m_pendingOffset);
            std::memcpy(into + filled, m_pending.constData() + m_pendingOffset, static_cast<size_t>(n));
            m_pendingOffset += n;
            filled += n;
            continue;
        }
        m_pending.clear();
        m_pendingOffset = 0;
        switch (m_phase) {
        case Phase::Header:
            if (m_current == m_entries.size()) {
                m_pending = directory();
                m_phase = Phase::Directory;
                break;
            }
            m_pending = localHeader(m_entries[m_current]);
            m_dataDone = 0;
            m_phase = Phase::Data;
            break;
        case Phase::Data: {
            Entry& e = m_entries[m_current];
            if (e.passThrough) {
                // The consumer puts these bytes in place; the stream waits for passedThrough().
                m_produced += filled;
                return filled;
            }
            auto n = readData(e, into + filled, capacity - filled);
            if (!n) {
                m_failure = n.error();
                return n.error();
            }
            filled += *n;
            if (m_dataDone == e.size) m_phase = Phase::Descriptor;
            break;
        }
        case Phase::Descriptor:
            m_pending = descriptor(m_entries[m_current]);
            ++m_current;
            m_phase = Phase::Header;
            break;
        case Phase::Directory:
            m_phase = Phase::Done;
            break;
        case Phase::Done:
            break;
        }
    }
    m_produced += filled;
    if (m_phase == Phase::Done && m_produced != size()) {
        m_failure = fail(QStringLiteral("Der ZIP-Datenstrom hat nicht die angekündigte Länge."));
        return *m_failure;
    }
    return filled;
}

}  // namespace platform::zip
