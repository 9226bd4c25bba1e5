// The multipart parser in both variants, the uploaded-part operations, a body made by curl, and
// a 1 GB staged upload through the real server.

#include "server/server_fixture.h"

#include "server/multipart/multipart_request.h"
#include "server/multipart/streaming_parser.h"

#include "platform/files.h"
#include "platform/uuid.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <iostream>
#include <QProcess>
#include <QStandardPaths>
#include <sys/stat.h>

using server::HTTPRequest;

using records::MultipartFile;

using namespace testing_support;

namespace {

// The boundary here, the delimiters written by part() and kEnd, and the one handed to the
// streaming parser in parseInPieces() have to stay the same text. If one changes alone, the
// parsers find no delimiter and report an empty form instead of an error.
const QString kType = QStringLiteral("multipart/form-data; boundary=XyZ");

// Passing std::nullopt leaves the header out altogether, which is a different case from an empty
// value. The header name is inserted in lower case.
HTTPRequest requestWith(const QByteArray& body, std::optional<QString> contentType = kType) {
    HTTPRequest r;
    r.method = "POST";
    r.path = "/api/v1/recordings";
    if (contentType) r.headers.insert("content-type", *contentType);
    r.body = body;
    return r;
}

// One body's two results, kept apart so that a test can demand that they agree or pin down where
// they do not. Part files of the staged result lie in the folder given to parseBoth(), so that
// folder has to outlive the checks.
struct Both {
    platform::Expected<multipart::MultipartForm> memory;
    platform::Expected<multipart::MultipartForm> staged;
};

// Parses the same bytes in memory and from a staged file (in its own folder, like the server's).
Both parseBoth(const QByteArray& body, std::optional<QString> contentType, const TempFolder& folder) {
    const QString file = folder.file("request-body");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(platform::files::writeAtomically(file, body));
    // The staged request carries an empty body, so whatever its form contains can only have come
    // from the file.
    HTTPRequest staged = requestWith({}, contentType);
    staged.bodyFilePath = file;
    return Both{parseMultipartBody(requestWith(body, contentType)), parseMultipartBody(staged)};
}

// The line break after the content belongs to the delimiter that follows, not to the content: a
// content of "line\r\n" is sent as "line\r\n\r\n--XyZ" and has to come back with one break.
// extraHead holds whole header lines, each with its own "\r\n", because the blank line that ends
// the head is added straight after it.
QByteArray part(const QByteArray& disposition, const QByteArray& content, const QByteArray& extraHead = {}) {
    return "--XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\n" + extraHead + "\r\n" + content + "\r\n";
}

// No line break in front: the part before it has already written the one that belongs to this
// delimiter.
const QByteArray kEnd = "--XyZ--\r\n";

}  // namespace

// The parameter name is matched in lower case only, so "Boundary=" counts as missing. A missing
// value and an empty one give different messages, and quotes around the value are not part of it.
TEST(Multipart, Boundary) {
    struct Case {
        std::optional<QString> contentType;
        QString error;  // empty: parses
    };
    const Case cases[] = {
        {"multipart/form-data; boundary=\"XyZ\"", {}},
        {"multipart/form-data;boundary=XyZ", {}},
        {"multipart/form-data; charset=utf-8; boundary=XyZ", {}},
        {"multipart/form-data; Boundary=XyZ", "Der Multipart-Upload hat keinen Boundary-Wert."},
        {"multipart/form-data", "Der Multipart-Upload hat keinen Boundary-Wert."},
        {std::nullopt, "Der Multipart-Upload hat keinen Boundary-Wert."},
        {"multipart/form-data; boundary=\"\"", "Der Multipart-Upload hat einen leeren Boundary-Wert."},
        {"multipart/form-data; boundary=", "Der Multipart-Upload hat einen leeren Boundary-Wert."},
    };
    // The body is delimited by XyZ in each case, so finding field "a" proves that the exact
    // boundary was taken from the header, without quotes or neighbouring parameters.
    const QByteArray body = part("name=\"a\"", "1") + kEnd;
    for (const Case& c : cases) {
        TempFolder folder;
        const Both r = parseBoth(body, c.contentType, folder);
        for (const auto* result : {&r.memory, &r.staged}) {
            if (c.error.isEmpty()) {
                // ASSERT, because the next line reads through the result and needs a form to be
                // there.
                ASSERT_TRUE(result->ok()) << c.contentType.value_or("<none>").toStdString() << result->errorMessage().toStdString();
                EXPECT_EQ((*result)->fields.value("a"), "1");
            } else {
                ASSERT_FALSE(result->ok());
                EXPECT_EQ(result->errorMessage(), c.error);
                EXPECT_EQ(result->error().code, "invalidUpload");
            }
        }
    }
}

// Bodies on which both parsers have to agree, including malformed ones that are tolerated: a body
// without a delimiter gives an empty form, and a part whose name is not quoted is dropped without
// an error.
TEST(Multipart, SameResultInBothVariants) {
    struct Case {
        const char* what;
        QByteArray body;
        QMap<QString, QString> fields;
        QStringList files;
    };
    // A part counts as a file as soon as it has a filename parameter, even an empty one. Delimiter
    // text counts only at the start of a line, so "a --XyZ b" stays content. The literal "a\xff"
    // "b" is split because a hex escape would otherwise swallow the b as a further digit.
    const Case cases[] = {
        {"preamble and epilogue", "preamble text\r\n" + part("name=\"a\"", "1") + kEnd + "epilogue", {{"a", "1"}}, {}},
        {"no delimiter at all", "just text", {}, {}},
        {"unquoted name is ignored", part("name=a", "1") + part("name=\"b\"", "2") + kEnd, {{"b", "2"}}, {}},
        {"later part wins", part("name=\"x\"", "first") + part("name=\"x\"", "second") + kEnd, {{"x", "second"}}, {}},
        {"file part", part("name=\"x\"; filename=\"a.m4a\"", "AUDIO") + kEnd, {}, {"x"}},
        {"file name before name", part("filename=\"a.m4a\"; name=\"x\"", "AUDIO") + kEnd, {}, {"x"}},
        {"empty file name", part("name=\"x\"; filename=\"\"", "") + kEnd, {}, {"x"}},
        {"boundary text inside a line", part("name=\"t\"", "a --XyZ b\r\nc--XyZ--") + kEnd, {{"t", "a --XyZ b\r\nc--XyZ--"}}, {}},
        {"content ending in a line break", part("name=\"t\"", "line\r\n") + kEnd, {{"t", "line\r\n"}}, {}},
        {"invalid UTF-8 in a field", part("name=\"t\"", "a\xff" "b") + kEnd, {{"t", QString("a") + QChar(0xFFFD) + "b"}}, {}},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const Both r = parseBoth(c.body, kType, folder);
        for (const auto* result : {&r.memory, &r.staged}) {
            ASSERT_TRUE(result->ok()) << c.what << ": " << result->errorMessage().toStdString();
            EXPECT_EQ((*result)->fields, c.fields) << c.what;
            EXPECT_EQ(QStringList((*result)->files.keys()), c.files) << c.what;
        }
    }
}

TEST(Multipart, FilePartDetails) {
    TempFolder folder;
    // The spaces around audio/mp4 are deliberate input: the value has to come back trimmed on both
    // sides.
    const QByteArray body = part("name=\"x\"; filename=\"a b.m4a\"", "DATA", "Content-Type:  audio/mp4 \r\n") +
                            part("name=\"y\"; filename=\"../n.txt\"", "plain") + kEnd;
    const Both r = parseBoth(body, kType, folder);
    for (const auto* result : {&r.memory, &r.staged}) {
        ASSERT_TRUE(result->ok());
        const MultipartFile x = (*result)->files.value("x");
        EXPECT_EQ(x.filename, "a b.m4a");
        EXPECT_EQ(x.contentType, "audio/mp4");
        EXPECT_EQ(x.data, "DATA");
        // Four bytes are far below the size at which the staged parser gives a part its own file,
        // so both variants hold the content in data.
        EXPECT_FALSE(x.filePath);
        const MultipartFile y = (*result)->files.value("y");
        EXPECT_EQ(y.filename, "../n.txt");  // taken as it stands; callers never use it as a path
        // A part without a Content-Type header has no type at all; no default is filled in.
        EXPECT_FALSE(y.contentType);
    }
}

// The variants are strict in different places. The in-memory parser skips a part whose head it
// cannot read and keeps the rest, while the staged one refuses the whole upload. A body cut off
// right after a delimiter is the reverse: refused in memory, accepted when staged. Which answer a
// client gets therefore depends on whether its body was staged.
TEST(Multipart, WhereTheVariantsDiffer) {
    // A body that ends right after a delimiter.
    {
        TempFolder folder;
        const Both r = parseBoth(part("name=\"a\"", "1") + "--XyZ", kType, folder);
        ASSERT_FALSE(r.memory.ok());
        EXPECT_EQ(r.memory.errorMessage(), "Der Multipart-Upload ist unvollständig.");
        ASSERT_TRUE(r.staged.ok());
        EXPECT_EQ(r.staged->fields.value("a"), "1");
    }
    // A part without the blank line between head and content.
    {
        TempFolder folder;
        // The first blank line in this body is the one in the head of part "a". A search for the
        // end of the bad head must stop at the next delimiter, or it would run into the good part
        // and swallow it.
        const QByteArray body = "--XyZ\r\nContent-Disposition: form-data; name=\"bad\"\r\nno blank line\r\n" + part("name=\"a\"", "1") + kEnd;
        const Both r = parseBoth(body, kType, folder);
        ASSERT_TRUE(r.memory.ok());
        EXPECT_EQ(r.memory->fields, (QMap<QString, QString>{{"a", "1"}}));
        ASSERT_FALSE(r.staged.ok());
        EXPECT_EQ(r.staged.errorMessage(), "Der Multipart-Upload enthält ungültige Part-Header.");
    }
    // A part head that is not UTF-8.
    {
        TempFolder folder;
        // The byte 0xFF cannot occur in UTF-8, so this head cannot be decoded. In field content
        // the same byte is merely replaced by U+FFFD, as the cases of SameResultInBothVariants
        // show.
        const QByteArray body = part("name=\"\xff\"", "1") + part("name=\"a\"", "1") + kEnd;
        const Both r = parseBoth(body, kType, folder);
        ASSERT_TRUE(r.memory.ok());
        EXPECT_EQ(r.memory->fields.keys(), QStringList{"a"});
        ASSERT_FALSE(r.staged.ok());
        EXPECT_EQ(r.staged.errorMessage(), "Der Multipart-Upload enthält ungültige Part-Header.");
    }
    // A part that never ends.
    {
        TempFolder folder;
        const Both r = parseBoth("--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end", kType, folder);
        EXPECT_EQ(r.memory.errorMessage(), "Der Multipart-Upload ist unvollständig.");
        EXPECT_EQ(r.staged.errorMessage(), "Der Multipart-Upload ist unvollständig.");
    }
}

// Sizes on both sides of the staged parser's 1 MiB limit. With 1048576 bytes a field is accepted
// and a file part stays in data; with 1048577 the field is refused and the file part moves to a
// file of its own.
TEST(Multipart, StagedSizeLimits) {
    const qint64 mib = 1048576;
    struct Case {
        const char* what;
        QByteArray disposition;
        qint64 size;
        QString error;
        // Whether the staged file part gets its own file; not looked at for text fields.
        bool inFile;
    };
    const Case cases[] = {
        {"text field of 1 MiB", "name=\"t\"", mib, {}, false},
        {"text field one byte over", "name=\"t\"", mib + 1, "Ein Upload-Metadatenfeld ist zu groß.", false},
        {"file part of 1 MiB", "name=\"f\"; filename=\"a.wav\"", mib, {}, false},
        {"file part one byte over", "name=\"f\"; filename=\"a.wav\"", mib + 1, {}, true},
        {"file part of 5 MiB and a bit", "name=\"f\"; filename=\"a.wav\"", 5 * mib + 3, {}, true},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        QByteArray content(c.size, Qt::Uninitialized);
        // Letters only, so the content cannot contain a line break or a delimiter. Each block of
        // 1000 bytes is shifted by one letter: byte 0 is 'a', byte 1 is 'n' (13), byte 1000 is 'b'
        // (13000 % 26 = 0, plus 1). A lost or misplaced block changes the digest.
        for (qint64 i = 0; i < c.size; ++i) content[i] = static_cast<char>('a' + (i * 13 + i / 1000) % 26);
        const Both r = parseBoth(part(c.disposition, content) + kEnd, kType, folder);
        ASSERT_TRUE(r.memory.ok()) << c.what;  // no such limits in memory
        // The expected error concerns the staged variant alone. There is no staged form to look
        // into afterwards, hence the continue.
        if (!c.error.isEmpty()) {
            ASSERT_FALSE(r.staged.ok()) << c.what;
            EXPECT_EQ(r.staged.errorMessage(), c.error);
            continue;
        }
        ASSERT_TRUE(r.staged.ok()) << c.what << r.staged.errorMessage().toStdString();
        // The disposition decides which map the part ends up in: file parts are called "f" and
        // fields "t" in the table above.
        if (c.disposition.contains("filename")) {
            const MultipartFile memory = r.memory->files.value("f");
            const MultipartFile staged = r.staged->files.value("f");
            EXPECT_EQ(staged.filePath.has_value(), c.inFile) << c.what;
            EXPECT_EQ(staged.fileSize(), c.size);
            EXPECT_EQ(memory.fileSize(), c.size);
            // Size, digest and leading bytes have to be the same wherever the content is held, so
            // that callers need not ask whether a part is in memory or in a file.
            EXPECT_EQ(*staged.sha256(), *memory.sha256());
            EXPECT_EQ(*staged.sha256(), QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
            EXPECT_EQ(*staged.leadingBytes(16), content.left(16));
            if (c.inFile) {
                // Content in a file is not held in data as well; code that reads data directly
                // would see an empty part here.
                EXPECT_TRUE(staged.data.isEmpty());
                const QFileInfo info(*staged.filePath);
                // The part file lies beside the staged body, so whatever removes that folder
                // removes the part files too.
                EXPECT_EQ(info.absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
                EXPECT_TRUE(info.fileName().startsWith("part-"));
                // mid(5) cuts off "part-"; what remains has to be a UUID. The two checks after
                // this one show that parsing ignores case and that the name itself is written in
                // upper case.
                EXPECT_TRUE(platform::uuid::parse(info.fileName().mid(5)));
                EXPECT_EQ(*platform::uuid::parse(info.fileName().mid(5)), *platform::uuid::parse(info.fileName().mid(5).toUpper()));
                EXPECT_EQ(info.fileName().mid(5), info.fileName().mid(5).toUpper());
                struct stat st;
                ASSERT_EQ(::stat(QFile::encodeName(*staged.filePath).constData(), &st), 0);
                // The mask 07777 drops the file type from st_mode and keeps the permission bits.
                // 0600 lets the owner alone read and write the uploaded content.
                EXPECT_EQ(st.st_mode & 07777, 0600);
                // Copying a part file replaces what is at the destination, by rename: no
                // temporary file stays behind.
                const QString copy = folder.file("copy.wav");
                // The destination exists beforehand with other content, so a copy that refused to
                // overwrite, or wrote over only the beginning, would be noticed.
                ASSERT_TRUE(platform::files::writeAtomically(copy, "alt"));
                ASSERT_TRUE(staged.copy(copy));
                EXPECT_EQ(*platform::files::readAll(copy), content);
                EXPECT_TRUE(platform::files::removeLeftoverTemporaries(folder.path()).isEmpty());
            }
        } else {
            // Counted in UTF-16 units, which equals the number of bytes because the content is
            // plain ASCII letters.
            EXPECT_EQ(r.staged->fields.value("t").size(), c.size);
        }
    }
}

TEST(Multipart, InMemoryPartOperations) {
    TempFolder folder;
    // The members in order are filename, contentType, data and filePath. Without a filePath the
    // operations work on data.
    const MultipartFile file{"a.txt", std::nullopt, "hello", std::nullopt};
    EXPECT_EQ(file.fileSize(), 5);
    EXPECT_EQ(*file.leadingBytes(3), "hel");
    // Asking for more bytes than there are gives what there is, not a failure.
    EXPECT_EQ(*file.leadingBytes(100), "hello");
    EXPECT_EQ(*file.sha256(), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    ASSERT_TRUE(file.copy(folder.file("out.txt")));
    EXPECT_EQ(*platform::files::readAll(folder.file("out.txt")), "hello");
    // A part whose file does not exist: the digest and the leading bytes report failure by being
    // absent, but fileSize() returns 0. A size of 0 alone therefore does not tell an empty part
    // from a missing file.
    const MultipartFile gone{"a.txt", std::nullopt, {}, folder.file("missing")};
    EXPECT_FALSE(gone.sha256());
    EXPECT_FALSE(gone.leadingBytes(4));
    EXPECT_EQ(gone.fileSize(), 0);
}

// Header names and disposition parameter names are matched without regard to case, unlike the
// boundary parameter of the request's own Content-Type. Of two Content-Disposition lines the first
// one counts.
TEST(Multipart, DispositionAndHeaderLines) {
    const QString head = "Content-Type: text/plain\r\ncontent-disposition: form-data; NAME=\"x\"; filename=\"a.m4a\"\r\n"
                         "Content-Disposition: form-data; name=\"ignored\"";
    EXPECT_EQ(multipartDispositionParameter(head, "name"), "x");
    EXPECT_EQ(multipartDispositionParameter(head, "filename"), "a.m4a");
    // A quote that is never closed makes the parameter absent instead of yielding the rest of the
    // line.
    EXPECT_FALSE(multipartDispositionParameter("Content-Disposition: form-data; name=\"open", "name"));
    EXPECT_FALSE(multipartDispositionParameter("Content-Type: x", "name"));
    // Present but empty is not the same as absent: name="" gives an empty string, and so does a
    // header with nothing after its colon.
    EXPECT_EQ(multipartDispositionParameter("Content-Disposition: form-data; name=\"\"", "name"), "");
    EXPECT_EQ(multipartHeaderValue(head, "Content-Type"), "text/plain");
    EXPECT_EQ(multipartHeaderValue("X-Empty:", "x-empty"), "");
    EXPECT_FALSE(multipartHeaderValue(head, "content-length"));
}

// ---- Parsing as the body arrives --------------------------------------------------------

namespace {

// Feeds the body in steps of the given size, the last one shorter: 10 bytes in pieces of 7 go in
// as 7 and 3. The size has to be above zero or the loop never ends. An empty body is never fed at
// all, so finish() has to cope without any input.
platform::Expected<multipart::StreamedParts> parseInPieces(const QByteArray& body, qsizetype piece) {
    // The parser takes the delimiter with its two leading dashes, not the bare boundary value.
    multipart::StreamingParser parser(QByteArray("--XyZ"));
    for (qsizetype at = 0; at < body.size(); at += piece) parser.feed(body.constData() + at, std::min(piece, body.size() - at));
    return parser.finish();
}

// Letters that reveal any shift. Moving the content by 4096 bytes changes every letter: 7 * 4096
// leaves 20 modulo 26, and i / 4093 adds 1 or 2. The seed makes parts of one body differ, so that
// mixing them up is noticed as well.
QByteArray filler(qint64 size, int seed) {
    QByteArray content(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + seed + i / 4093) % 26);
    return content;
}

}  // namespace

// The staged parser is the reference here, so the table has no expected results: for each body and
// each piece size the streaming parser has to give the same form or the same error. A rule changed
// in one parser has to be changed in the other too.
TEST(Multipart, AsItArrivesEveryBodyParsesAsStaged) {
    const qint64 mib = 1048576;
    const QByteArray file = "name=\"f\"; filename=\"a.wav\"";
    struct Case {
        const char* what;
        QByteArray body;
    };
    // In "delimiter followed by other bytes", mid(7) drops the "--XyZ\r\n" that part() writes, so
    // X-Head follows the delimiter on the same line. In the case with a large part and then a
    // small one of the same name, the later one also has to remove the range remembered for the
    // first.
    const Case cases[] = {
        {"preamble and epilogue", "preamble text\r\n" + part("name=\"a\"", "1") + kEnd + "epilogue"},
        {"no delimiter at all", "just text"},
        {"empty body", ""},
        {"unquoted name is ignored", part("name=a", "1") + part("name=\"b\"", "2") + kEnd},
        {"later part wins, also over a large one", part(file, filler(mib + 5, 1)) + part(file, "small") + part("name=\"x\"", "1") + kEnd},
        {"boundary text inside a line", part("name=\"t\"", "a --XyZ b\r\nc--XyZ--\r\n-") + kEnd},
        {"content of line breaks", part("name=\"t\"", "\r\n\r\n\r\n-") + kEnd},
        {"delimiter followed by other bytes", "--XyZ" + QByteArray("X-Head: 1\r\n") + part("name=\"a\"", "1").mid(7) + kEnd},
        {"body ends right after a delimiter", part("name=\"a\"", "1") + "--XyZ"},
        {"body ends one byte after a delimiter", part("name=\"a\"", "1") + "--XyZ-"},
        {"part without the blank line", "--XyZ\r\nContent-Disposition: form-data; name=\"bad\"\r\nno blank line\r\n" + part("name=\"a\"", "1") + kEnd},
        {"head ends where the delimiter begins", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n--XyZ--"},
        {"part head not UTF-8", part("name=\"\xff\"", "1") + part("name=\"a\"", "1") + kEnd},
        {"part head not UTF-8 that never ends", "--XyZ\r\nContent-Disposition: form-data; name=\"\xff\"\r\n\r\nno end"},
        {"part that never ends", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end"},
        {"large part that never ends", "--XyZ\r\nContent-Disposition: form-data; " + file + "\r\n\r\n" + filler(mib + 9, 2)},
        {"text field of 1 MiB", part("name=\"t\"", filler(mib, 3)) + kEnd},
        {"text field one byte over", part("name=\"t\"", filler(mib + 1, 4)) + part("name=\"a\"", "1") + kEnd},
        {"file part of 1 MiB", part(file, filler(mib, 5)) + kEnd},
        {"two large file parts and fields", part("name=\"id\"", "X") + part(file, filler(mib + 1, 6)) + part("name=\"g\"; filename=\"b.bin\"", filler(3 * mib + 17, 7), "Content-Type: application/octet-stream\r\n") + part("name=\"z\"", "last") + kEnd},
        {"a large part, then a bad head", part(file, filler(2 * mib, 8)) + "--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\nno blank line\r\n" + kEnd},
        {"a head of 2 MiB", part("name=\"h\"", "1", "X-Long: " + filler(2 * mib, 9) + "\r\n") + part("name=\"a\"", "1") + kEnd},
        {"a head of 2 MiB that never ends", "--XyZ\r\nContent-Disposition: form-data; name=\"h\"\r\nX-Long: " + filler(2 * mib, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const QString bodyFile = folder.file("request-body");
        ASSERT_TRUE(platform::files::writeAtomically(bodyFile, c.body));
        // Parsed once per case and compared with every piece size. The part files it may have made
        // stay in the folder until the case ends.
        const auto staged = parseStagedMultipartBody(requestWith({}), bodyFile);
        // The small sizes split delimiters, line breaks and heads at many different places. The
        // last one hands over the whole body in a single call, and its + 1 keeps it above zero for
        // the empty body.
        const qsizetype pieces[] = {1, 2, 3, 7, 64, 4096, 131072 + 1, c.body.size() + 1};
        for (const qsizetype piece : pieces) {
            SCOPED_TRACE(piece);
            if (piece < 7 && c.body.size() > 64 * 1024) continue;  // byte by byte only where it stays quick
            const auto streamed = parseInPieces(c.body, piece);
            // Giving up is reported as success, with the flag set and no form to rely on. It has
            // to be checked before the form is compared with the staged one.
            if (streamed.ok() && streamed->gaveUp) {
                // A head too long to hold: the form comes from the staged file, as before.
                const auto form = multipart::StagedMultipartForm(streamed, bodyFile, 0, 4096, kType).form();
                ASSERT_EQ(form.ok(), staged.ok());
                if (staged.ok()) {
                    EXPECT_EQ(form->fields, staged->fields);
                } else {
                    EXPECT_EQ(form.errorMessage(), staged.errorMessage());
                }
                continue;
            }
            // The message is built only if the two disagree, and then exactly one has failed; the
            // condition picks the one that holds an error.
            ASSERT_EQ(streamed.ok(), staged.ok()) << (staged.ok() ? streamed.errorMessage() : staged.errorMessage()).toStdString();
            if (!staged.ok()) {
                EXPECT_EQ(streamed.errorMessage(), staged.errorMessage());
                EXPECT_EQ(streamed.error().code, staged.error().code);
                continue;
            }
            EXPECT_EQ(streamed->form.fields, staged->fields);
            // The names have to match first: the lookups below would return a default-made part
            // for a name that is missing.
            ASSERT_EQ(streamed->form.files.keys(), staged->files.keys());
            for (auto it = staged->files.cbegin(); it != staged->files.cend(); ++it) {
                const MultipartFile& mine = streamed->form.files.value(it.key());
                EXPECT_EQ(mine.filename, it->filename);
                EXPECT_EQ(mine.contentType, it->contentType);
                // A part the staged parser put into a file of its own is a range of the body here.
                EXPECT_EQ(streamed->ranges.contains(it.key()), it->filePath.has_value());
                if (it->filePath) {
                    const multipart::BodyRange range = streamed->ranges.value(it.key());
                    // The offset counts from the first byte of the body, so the range can be cut
                    // straight out of the bytes that were fed.
                    EXPECT_TRUE(c.body.mid(range.offset, range.length) == *platform::files::readAll(*it->filePath));
                } else {
                    EXPECT_EQ(mine.data, it->data);
                }
            }
        }
    }
}

// The streaming parser only notes where large parts lie; StagedMultipartForm turns those ranges
// into files once the body is on disk. Both layouts of the body file have to lead to the same
// contents, names and permissions.
TEST(Multipart, LargePartsBecomeFilesOfTheirOwn) {
    const qint64 mib = 1048576;
    // The 3 extra bytes make the audio end inside a block, so its end has to be trimmed exactly
    // even when its start is aligned.
    const QByteArray audio = filler(5 * mib + 3, 11);
    const QByteArray other = filler(2 * mib + 1, 12);
    const QByteArray body = part("name=\"id\"", "X") + part("name=\"audio\"; filename=\"a.wav\"", audio) +
                            part("name=\"other\"; filename=\"b.bin\"", other) + kEnd;
    struct Case {
        const char* what;
        bool aligned;  // the body laid out with the audio on a block boundary
        bool bodyFileCut;  // the audio is cut out of the body file, not copied
    };
    for (const Case& c : {Case{"laid out on a block boundary", true, true}, Case{"as sent", false, false}}) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const QString bodyFile = folder.file("request-body");
        auto parts = parseInPieces(body, 131072);
        ASSERT_TRUE(parts.ok());
        // The offset is relative to the body, not to the file, which may begin with a gap.
        const qint64 audioAt = parts->ranges.value("audio").offset;
        // If the audio happened to start on a block boundary already, both cases would use the
        // same layout and the copying path would go untested.
        ASSERT_NE(audioAt % 4096, 0);
        // The audio starts at byte 128 of the body (55 for the "id" part, 73 for its own head), so
        // the aligned case shifts the body by 4096 - 128 = 3968 and the audio begins at byte 4096
        // of the file.
        const qint64 shift = c.aligned ? 4096 - audioAt % 4096 : 0;
        {
            QFile out(bodyFile);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            // Seeking forward in the new file leaves a gap of zeros before the body. The same
            // shift has to be passed to StagedMultipartForm, or each range would be read from the
            // wrong place.
            ASSERT_TRUE(out.seek(shift));
            ASSERT_EQ(out.write(body), body.size());
        }
        const multipart::StagedMultipartForm staged(parts, bodyFile, shift, 4096, kType);
        const auto form = staged.form();
        ASSERT_TRUE(form.ok()) << form.errorMessage().toStdString();
        EXPECT_EQ(form->fields.value("id"), "X");
        // The second part is checked in both layouts because it lies in the same body file that
        // may become the first part's file; its content must be out before that happens.
        for (const auto& [name, content] : {std::pair<QString, QByteArray>{"audio", audio}, {"other", other}}) {
            const MultipartFile f = form->files.value(name);
            ASSERT_TRUE(f.filePath) << name.toStdString();
            EXPECT_TRUE(*platform::files::readAll(*f.filePath) == content) << name.toStdString();
            EXPECT_EQ(f.fileSize(), content.size());
            EXPECT_EQ(QFileInfo(*f.filePath).absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
            EXPECT_TRUE(QFileInfo(*f.filePath).fileName().startsWith("part-"));
            struct stat st;
            ASSERT_EQ(::stat(QFile::encodeName(*f.filePath).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600);
        }
        // Where the file system can cut, the body file became the audio's file.
        const bool cut = !QFileInfo::exists(bodyFile);
        // A message instead of a failure, since cutting depends on the file system the tests run
        // on. The contents checked above have to be right either way.
        if (c.bodyFileCut && !cut) std::cout << "this file system cannot cut ranges out of a file; the part was copied\n";
        // An audio that does not start on a block boundary has to be copied, and the body file
        // stays where it was.
        if (!c.bodyFileCut) {
            EXPECT_FALSE(cut);
        }
        // Asked again, the form is the same and nothing is done twice.
        const auto again = staged.form();
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again->files.value("audio").filePath, form->files.value("audio").filePath);
        // Two files for "audio" and "other"; the "id" field stays in memory, and the second call
        // to form() must not add more.
        EXPECT_EQ(QDir(folder.path()).entryList({"part-*"}, QDir::Files).size(), 2);
    }
}

// ---- Through the real server ------------------------------------------------------------

namespace {

// Reports the parsed form back as JSON, so that the tests can judge from the client's side what
// the server made of an upload. Digests and a few bytes stand for the contents, which keeps the
// answer small however large the upload is.
class MultipartUpload : public ServerFixture {
protected:
    // Parses every upload off the main thread and answers with what it found.
    void SetUp() override {
        // The base class sets up first; the hook set afterwards uses its server when a request
        // arrives.
        ServerFixture::SetUp();
        // The coroutine reaches this through the lambda object, so the hook must not be replaced
        // while an upload is still being answered.
        hook = [this](HTTPRequest& request, server::ConnectionID c) -> QCoro::Task<void> {
            auto parsed = co_await parseMultipartRequest(request);
            if (!parsed) {
                server->sendJSONObject(400, QJsonObject{{"error", parsed.errorMessage()}}, c);
                co_return;
            }
            QJsonObject fields, files;
            for (auto it = parsed->fields.cbegin(); it != parsed->fields.cend(); ++it) fields.insert(it.key(), it.value());
            for (auto it = parsed->files.cbegin(); it != parsed->files.cend(); ++it) {
                const MultipartFile& f = it.value();
                QJsonObject o{{"filename", f.filename}, {"size", f.fileSize()}, {"sha256", f.sha256().value()}};
                if (f.contentType) o.insert("contentType", *f.contentType);
                auto lead = f.leadingBytes(16);
                // As hex, because arbitrary bytes do not survive as JSON text.
                o.insert("leading", QString::fromLatin1(lead->toHex()));
                // "trailing" appears only for parts held in a file, and the tests use its presence
                // to tell. Such parts are larger than 1 MiB, so stepping back 16 bytes from the
                // end stays inside the file.
                if (f.filePath) {
                    QFile tail(*f.filePath);
                    tail.open(QIODevice::ReadOnly);
                    tail.seek(tail.size() - 16);
                    o.insert("trailing", QString::fromLatin1(tail.readAll().toHex()));
                }
                files.insert(it.key(), o);
            }
            server->sendJSONObject(200, QJsonObject{{"fields", fields}, {"files", files}, {"staged", request.bodyFilePath.has_value()}}, c);
        };
    }
};

// The highest resident size the process has reached so far, which never falls again. From a line
// such as "VmHWM:   51200 kB" mid(6) drops the label and the first word left is 51200. Without
// such a line the result is -1.
long peakResidentKiB() {
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

}  // namespace

TEST_F(MultipartUpload, CurlFormParsesTheSameInMemoryAndStaged) {
    const QString curl = QStandardPaths::findExecutable("curl");
    if (curl.isEmpty()) GTEST_SKIP() << "curl is not installed";
    TempFolder folder;
    // Above 1 MiB, so the staged variant has to put the audio into a part file.
    QByteArray audio(2 * 1048576 + 333, Qt::Uninitialized);
    // Runs through all byte values from 0 to 250, line breaks and dashes included, so the content
    // is truly binary: bytes 0, 1 and 2 are 0, 131 and 11 (262 - 251).
    for (qsizetype i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 131 % 251);
    ASSERT_TRUE(platform::files::writeAtomically(folder.file("take 1.m4a"), audio));
    ASSERT_TRUE(platform::files::writeAtomically(folder.file("markers.txt"), "0.5\n12.25\n"));

    const auto upload = [&](const QString& target) {
        QProcess p;
        // The empty "Expect:" keeps curl from announcing a large body and waiting for a 100
        // Continue before it sends it.
        p.start(curl, {"-sS", "--max-time", "30", "-H", "Expect:", "-H", "Authorization: Bearer " + kTestToken,
                       "-F", "id=0F8FAD5B-D9CB-469F-A165-70867728950E", "-F", "title=Grüße aus \"Köln\"",
                       "-F", "audio=@" + folder.file("take 1.m4a") + ";type=audio/mp4",
                       "-F", "markers=@" + folder.file("markers.txt"), "-F", "empty=",
                       QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(target)});
        // The server under test runs in this same process, so the wait goes through pumpUntil()
        // instead of blocking until curl ends.
        EXPECT_TRUE(pumpUntil([&] { return p.state() == QProcess::NotRunning; }, 30000));
        // Anything that is not a JSON object becomes an empty one, and the check after it then
        // shows what curl wrote to its error output.
        const QJsonObject answer = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        EXPECT_FALSE(answer.isEmpty()) << p.readAllStandardError().constData();
        return answer;
    };
    QJsonObject staged = upload("/api/v1/recordings");
    // A route that takes no large uploads gets the same form in memory.
    QJsonObject memory = upload("/api/v1/recordings/form-check");
    EXPECT_TRUE(staged.value("staged").toBool());
    EXPECT_FALSE(memory.value("staged").toBool());
    EXPECT_EQ(staged.value("fields"), memory.value("fields"));
    EXPECT_EQ(staged.value("fields").toObject().value("title").toString(), "Grüße aus \"Köln\"");
    EXPECT_EQ(staged.value("fields").toObject().value("empty").toString(), "");
    const QJsonObject stagedAudio = staged.value("files").toObject().value("audio").toObject();
    QJsonObject memoryAudio = memory.value("files").toObject().value("audio").toObject();
    EXPECT_EQ(stagedAudio.value("size").toInteger(), audio.size());
    EXPECT_EQ(stagedAudio.value("sha256").toString(), QString::fromLatin1(QCryptographicHash::hash(audio, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(stagedAudio.value("filename").toString(), "take 1.m4a");
    EXPECT_EQ(stagedAudio.value("contentType").toString(), "audio/mp4");
    EXPECT_TRUE(stagedAudio.contains("trailing"));  // held in a part file
    // The in-memory part has no file and so no "trailing" entry. Adding the staged one lets the
    // two objects be compared whole, with name, type, size, digest and leading bytes at once.
    memoryAudio.insert("trailing", stagedAudio.value("trailing"));
    EXPECT_EQ(stagedAudio, memoryAudio);
    EXPECT_EQ(staged.value("files").toObject().value("markers"), memory.value("files").toObject().value("markers"));
    // Once the answer is out, the staged body and its part files have to be gone.
    EXPECT_TRUE(stagingFolders().isEmpty());
}

// Client and server share this process, so the client too must not hold the upload: it is made
// chunk by chunk from byteAt(), and the results are checked by size and by the first and last 16
// bytes.
TEST_F(MultipartUpload, OneGigabyteStagedUploadKeepsMemoryFlat) {
    useReceptionTimeout(std::chrono::milliseconds(20000));
    const qint64 size = 1000LL * 1000 * 1000;
    const QByteArray boundary = "qbc-large-upload-7d3f";
    const QByteArray head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nX\r\n--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"big.wav\"\r\nContent-Type: audio/wav\r\n\r\n";
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";
    // The Content-Length has to match what is sent to the byte, head and closing delimiter
    // included.
    const qint64 total = head.size() + size + tail.size();
    // Letters only: the content can never hold a line break, let alone a delimiter.
    const auto byteAt = [](qint64 i) { return static_cast<char>('a' + (i % 26 + i / 65536 % 7) % 26); };
    QByteArray expectedLead, expectedTrail;
    for (qint64 i = 0; i < 16; ++i) expectedLead += byteAt(i);
    for (qint64 i = size - 16; i < size; ++i) expectedTrail += byteAt(i);

    // Taken before the upload starts, since the peak only ever rises and the growth is the
    // difference.
    const long before = peakResidentKiB();
    const RawResponse r = onClientThread([&] {
        RawClient client(port);
        client.send("POST /api/v1/recordings HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kTestToken.toUtf8() +
                    "\r\nContent-Type: multipart/form-data; boundary=\"" + boundary + "\"\r\nContent-Length: " +
                    QByteArray::number(total) + "\r\n\r\n" + head);
        QByteArray chunk(1048576, Qt::Uninitialized);
        for (qint64 offset = 0; offset < size; offset += chunk.size()) {
            // The last chunk is shorter: after 953 full ones 707072 bytes remain.
            const qint64 n = std::min<qint64>(chunk.size(), size - offset);
            for (qint64 i = 0; i < n; ++i) chunk[i] = byteAt(offset + i);
            // If the connection fails, sending stops and the checks below report whatever response
            // can still be read.
            if (!client.send(chunk.left(n))) break;
        }
        client.send(tail);
        return client.readResponse(120000);
    });
    // Read after the answer, so the parsing and hashing done in the hook count as well. Both
    // figures are in KiB; the limit below is therefore 256 MiB, against an upload of about 954
    // MiB.
    const long after = peakResidentKiB();
    ASSERT_EQ(r.status, 200) << r.body.constData();
    const QJsonObject audio = bodyJSON(r).value("files").toObject().value("audio").toObject();
    EXPECT_EQ(audio.value("size").toInteger(), size);
    EXPECT_EQ(QByteArray::fromHex(audio.value("leading").toString().toLatin1()), expectedLead);
    EXPECT_EQ(QByteArray::fromHex(audio.value("trailing").toString().toLatin1()), expectedTrail);
    EXPECT_EQ(bodyJSON(r).value("fields").toObject().value("id").toString(), "X");
    // The body is never held in memory: the peak grows by far less than the upload's size.
    EXPECT_LT(after - before, 256 * 1024) << "peak grew by " << (after - before) / 1024 << " MiB";
    EXPECT_TRUE(stagingFolders().isEmpty());
}
