/*
 * Common dialogs on the toolkit, with a test hook: while a chooser is set, TOpenDialog::Execute
 * asks it instead of showing a file dialog. ToolkitFilter turns a description|pattern filter into
 * the toolkit's own form.
 */
#include "platform/vcl/Dialogs.h"

#include "platform/vcl/QtImpl.h"

#include <QFile>
#include <QFileDialog>

namespace {

TFileChooser fileChooser;

std::vector<String> Split(const String& text, char separator)
{
    std::vector<String> parts;
    size_t from = 0;
    // Every separator ends a part, so "a||b" gives a, "" and b, and a trailing separator gives an
    // empty last part.
    for (size_t at; (at = text.find(separator, from)) != String::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

}  // namespace

void SetFileChooser(TFileChooser chooser)
{
    fileChooser = std::move(chooser);
}

void ShowMessage(const String& text)
{
    ShowMessageBox({"ShowMessage", text, MessageTitle(), MB_OK});
}

String ToolkitFilter(const String& filter)
{
    if (filter.empty())
        return {};
    const std::vector<String> parts = Split(filter, '|');
    String result;
    // Parts pair up as description and pattern; "Text|*.txt;*.log|All|*" gives "Text (*.txt
    // *.log);;All (*)". An odd last part becomes a description with no pattern.
    for (size_t i = 0; i < parts.size(); i += 2) {
        const String& description = parts[i];
        String pattern = i + 1 < parts.size() ? parts[i + 1] : String();
        for (char& c : pattern)
            if (c == ';')
                c = ' ';
        if (!result.empty())
            result += ";;";
        // A description that already shows its pattern in parentheses is kept as it is, so the
        // pattern is not named twice.
        if (pattern.empty() || description.find("(" + pattern + ")") != String::npos)
            result += description;
        else
            result += description + " (" + pattern + ")";
    }
    return result;
}

bool TOpenDialog::Execute()
{
    std::optional<String> chosen;
    if (fileChooser) {
        chosen = fileChooser(*this);
    } else {
        // The current FileName is where the dialog starts; decodeName and encodeName convert the
        // path to and from the local 8-bit encoding.
        const QString path = QFileDialog::getOpenFileName(DialogParent(), QString(),
                                                          QFile::decodeName(FileName.c_str()),
                                                          ToQ(ToolkitFilter(Filter)));
        if (!path.isEmpty())
            chosen = QFile::encodeName(path).toStdString();
    }
    // A cancelled dialog (empty path) or a chooser that returns nothing leaves FileName unchanged.
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}
