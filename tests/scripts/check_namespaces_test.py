"""The namespace check on small trees of its own: what it lets pass and what it reports."""

import os
import unittest

from script_tree import run_over

SCRIPT = os.path.join(os.environ.get("QBC_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")), "scripts", "check-namespaces")

# Headers whose every type stands in a namespace, with what looks like a type at file scope and is not.
CLEAN = {
    "src/records/payload.h": """#pragma once
// struct InAComment {};
#include <QMetaType>
#define DECLARE(name) struct name { int x; };

class QWidget;
struct QUuid;

namespace records {

/* class InABlockComment { }; */
struct Payload {
    struct Inner {
        using Alias = int;
    };
    enum class Kind : std::uint8_t { a, b };
    QString text = QStringLiteral("struct InAString { };");
    char brace = '{';
    int big = 1'000;
};
using Payloads = QList<Payload>;
template <typename T>
class Box final : public Base<T> {
};
namespace rules {
enum Mode { plain };
}  // namespace rules

}  // namespace records

Q_DECLARE_METATYPE(records::Payload)

template <>
struct coding::Codec<records::Payload> {
    static QJsonValue encode(const records::Payload& v);
};

inline int count() {
    struct Local {
        int n = 0;
    };
    return Local{}.n;
}
""",
    "src/server/api_server.h": """#pragma once
namespace server {
class ApiServer : public QObject {
    Q_OBJECT
public:
    struct DirectRequest;
};
}  // namespace server
""",
    "src/server/direct/sealed_request.h": """#pragma once
struct server::ApiServer::DirectRequest {
    QByteArray plaintext;
};
extern "C" {
void c_function(void);
}
""",
}


def run(tree, allow=None):
    files = dict(tree)
    if allow is not None:
        files["scripts/check-namespaces.allow"] = allow
    return run_over(SCRIPT, files)


class CheckNamespaces(unittest.TestCase):
    def test_headers_with_every_type_in_a_namespace_pass(self):
        self.assertEqual(run(CLEAN), (0, ""))

    def test_each_type_outside_a_namespace_is_reported_with_its_place(self):
        cases = [
            ("struct Loose {\n    int x;\n};\n", "src/records/extra.h:1: struct Loose stands outside every namespace"),
            ("namespace records {\n}  // namespace records\n\nclass After : public QObject {\n};\n",
             "src/records/extra.h:4: class After stands outside"),
            ("enum class Phase : int { a, b };\n", "src/records/extra.h:1: enum Phase stands outside"),
            ("enum { anonymous };\n", "src/records/extra.h:1: enum (unnamed) stands outside"),
            ("using HeaderMap = QMap<QString, QString>;\n", "src/records/extra.h:1: using HeaderMap stands outside"),
            ("typedef QList<int> Numbers;\n", "src/records/extra.h:1: typedef Numbers stands outside"),
            ("template <typename T, class U>\nstruct Pair {\n    T t;\n};\n", "src/records/extra.h:2: struct Pair stands outside"),
            ("Q_DECLARE_METATYPE(records::Payload)\nstruct AfterAMacro {\n};\n", "src/records/extra.h:2: struct AfterAMacro stands outside"),
            ('extern "C" {\nstruct InCLinkage {\n};\n}\n', "src/records/extra.h:2: struct InCLinkage stands outside"),
            ("class Payload;\n", "src/records/extra.h:1: Payload is declared ahead outside the namespace it is defined in"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                tree = dict(CLEAN)
                tree["src/records/extra.h"] = text
                status, output = run(tree)
                self.assertEqual(status, 1)
                self.assertIn(expected, output)

    def test_the_allow_list_lets_a_named_type_stay_and_reports_a_line_that_names_none(self):
        tree = dict(CLEAN)
        tree["src/app/runtime.h"] = "class Runtime : public QObject {\n};\n"
        self.assertEqual(run(tree, "# why it stays\nsrc/app/runtime.h: Runtime  # the program\n"), (0, ""))
        self.assertEqual(run(tree)[0], 1)
        status, output = run(CLEAN, "# why it stays\nsrc/app/runtime.h: Runtime\n")
        self.assertEqual(status, 1)
        self.assertIn("scripts/check-namespaces.allow:2: Runtime in src/app/runtime.h no longer stands outside a namespace", output)


if __name__ == "__main__":
    unittest.main()
