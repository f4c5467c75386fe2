#include "platform/vcl/Dialogs.h"

#include "platform/vcl/QtImpl.h"

#include <QFile>
#include <QFileDialog>

namespace {

TFileChooser fileChooser;

String PathOf(const QString& chosen) { return QFile::encodeName(chosen).toStdString(); }

std::vector<String> Split(const String& text, char separator) {
    std::vector<String> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != String::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

}  // namespace

void SetFileChooser(TFileChooser chooser) { fileChooser = std::move(chooser); }

void ShowMessage(const String& text) {
    ShowMessageBox({"ShowMessage", text, MessageTitle(), MB_OK});
}

String ToolkitFilter(const String& filter) {
    if (filter.empty()) return {};
    const std::vector<String> parts = Split(filter, '|');
    String result;
    for (size_t i = 0; i < parts.size(); i += 2) {
        const String& description = parts[i];
        String pattern = i + 1 < parts.size() ? parts[i + 1] : String();
        for (char& c : pattern)
            if (c == ';') c = ' ';
        if (!result.empty()) result += ";;";
        if (pattern.empty() || description.find("(" + pattern + ")") != String::npos)
            result += description;
        else
            result += description + " (" + pattern + ")";
    }
    return result;
}

namespace {

// A toolkit file dialog of either kind; the chosen path goes to fileName.
using TAskForFile = QString (*)(QWidget*, const QString&, const QString&, const QString&,
                                QString*, QFileDialog::Options);

bool AskForFile(TAskForFile ask, String& fileName, const String& filter) {
    const QString chosen = ask(DialogParent(), QString(), QFile::decodeName(fileName.c_str()),
                               ToQ(ToolkitFilter(filter)), nullptr, QFileDialog::Options());
    if (chosen.isEmpty()) return false;
    fileName = PathOf(chosen);
    return true;
}

}  // namespace

bool TOpenDialog::Execute() {
    if (fileChooser) {
        const std::optional<String> chosen = fileChooser(*this);
        if (!chosen) return false;
        FileName = *chosen;
        return true;
    }
    return AskForFile(&QFileDialog::getOpenFileName, FileName, Filter);
}

bool TSaveDialog::Execute() {
    if (fileChooser) return TOpenDialog::Execute();
    return AskForFile(&QFileDialog::getSaveFileName, FileName, Filter);
}
