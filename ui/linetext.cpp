/*
 * Swaps control characters in a copy of the text, one UTF-16 unit at a time; surrogates match no
 * branch.
 */
#include "ui/linetext.h"

QString oneLineText(const QString& text)
{
    QString shown = text;
    for (QChar& c : shown) {
        const char16_t code = c.unicode();
        // The order matters, since 0x85 also lies in the last range; a tab, 0x09, gives 0x2409.
        if (code < 0x20)
            c = QChar(char16_t(0x2400 + code));
        else if (code == 0x7F)
            c = QChar(char16_t(0x2421));
        else if (code == 0x85 || code == 0x2028 || code == 0x2029)
            c = QChar(char16_t(0x2424));
        else if (code >= 0x80 && code < 0xA0)
            c = QChar(char16_t(0xFFFD));
    }
    return shown;
}
