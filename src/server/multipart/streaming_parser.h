#pragma once
// A staged "multipart/form-data" body parsed while it arrives, and the form that comes of it.
//
// The parser sees every byte once, as the server receives it, and writes nothing: the server
// stages the body as it is. The result is the staged parser's (parseStagedMultipartBody) for the
// same bytes: the same fields and files, the same first error with the same message. A file part
// over 1 MiB is not copied anywhere; it is noted as a range of the staged body. The server lays
// the body out so that the first such range starts on a block of the file system (a hole of less
// than a block before the body's first byte, which the parsers take for preamble), and the staged
// form then makes that range a file of its own without writing it again: the blocks before it are
// cut off the file (FALLOC_FL_COLLAPSE_RANGE), the bytes after it truncated, and the file renamed.
// Any other range is copied into its part file (copy_file_range), as is the first one where the
// file system cannot cut.
//
// A delimiter that spans two pieces is held back (as many bytes as the delimiter is long, less
// one) until the next piece tells what it is. Memory stays constant: a part head is kept until
// it is complete, and one that grows past 1 MiB makes the parser give up, so that the staged
// parser reads that body from the file as it always did.

#include "platform/result.h"
#include "server/multipart/multipart_parser.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <mutex>
#include <optional>

namespace multipart {

// Where a part's content lies in the body: offset of its first byte, and its length.
struct BodyRange {
    qint64 offset = 0;
    qint64 length = 0;
};

// The parse of a body: file parts held in a range of the body have neither data nor file yet.
struct StreamedParts {
    MultipartForm form;
    QMap<QString, BodyRange> ranges;
    bool gaveUp = false;  // a head too long to hold: the staged parser decides from the file
};

class StreamingParser {
public:
    // `delimiter` as delimiterFromContentType gives it.
    explicit StreamingParser(QByteArray delimiter);

    // The next bytes of the body.
    void feed(const char* data, qsizetype size);
    // Where the content of the first file part too large for memory starts, once it is known.
    std::optional<qint64> firstLargeContent() const { return m_firstLargeContent; }

    // The end of the body: the parts, or the first error of the body as the staged parser has it.
    platform::Expected<StreamedParts> finish();

private:
    enum class State { preamble, afterDelimiter, head, content, epilogue, failed, gaveUp };
    static constexpr qsizetype kLargestHead = 1048576;
    enum class Mode { field, file, skip };

    void step(const char* data, qsizetype size);
    // Scans content bytes; the count used (all of them unless the part ended in them).
    qsizetype scanContentAt(const char* data, qsizetype size);
    void content(const char* data, qsizetype size);
    void closePart();
    void endPart();
    void startPart(const QByteArray& headBytes);
    void fail(const platform::Error& error);
    void advance(const char* data, qsizetype size);

    QByteArray m_first;
    QByteArray m_later;
    State m_state = State::preamble;
    qint64 m_position = 0;  // offset in the body of the next byte to be classified
    QByteArray m_carry;     // held-back bytes: a delimiter may start in them
    // While in a head: where the separator is (-1: not yet) and where the searches go on.
    qsizetype m_separator = -1;
    qsizetype m_separatorFrom = 0;
    qsizetype m_laterFrom = 0;

    // The current part.
    Mode m_mode = Mode::skip;
    QString m_name;
    std::optional<QString> m_filename;
    std::optional<QString> m_contentType;
    QByteArray m_content;  // text fields and file parts up to 1 MiB
    qint64 m_contentSize = 0;
    qint64 m_contentStart = 0;
    bool m_inBody = false;  // a file part left in the body
    std::optional<platform::Error> m_pending;  // the part's error, once its end is seen

    std::optional<qint64> m_firstLargeContent;
    StreamedParts m_result;
    std::optional<platform::Error> m_error;
};

// The form of a multipart body parsed as it was staged. The large file parts become files of
// their own beside the body file the first time the form is asked for (on the work pool: this
// waits for the disk); afterwards the body file may be gone.
class StagedMultipartForm {
public:
    // `shift`: where the body's first byte lies in `bodyFile`; `blockSize`: the file system's;
    // `contentType`: the request's, for the staged parser when the parse on arrival gave up.
    StagedMultipartForm(platform::Expected<multipart::StreamedParts> parts, QString bodyFile, qint64 shift, qint64 blockSize,
                        QString contentType);
    platform::Expected<MultipartForm> form() const;
    // Where the body's first byte lies in its file.
    qint64 shift() const { return m_shift; }

private:
    platform::Expected<MultipartForm> extract() const;

    platform::Expected<multipart::StreamedParts> m_parts;
    QString m_bodyFile;
    qint64 m_shift;
    qint64 m_blockSize;
    QString m_contentType;
    mutable std::mutex m_mutex;
    mutable std::optional<platform::Expected<MultipartForm>> m_form;
};

}  // namespace multipart
