/*
 * Compacts the text in place; the write index never passes the read index, so no unread byte is
 * lost.
 */
#include "RemoveCR.h"

size_t RemoveCR(char* text, size_t length)
{
    size_t out = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] != '\r')
            text[out++] = text[i];
    }
    return out;
}

std::string RemoveCR(std::string text)
{
    text.resize(RemoveCR(&text[0], text.size()));
    return text;
}
