/*
 * Builds each stock object on first use and shares it between contexts.
 */
#include "platform/ui/DrawContext.h"

namespace ui {

const Pen& DrawContext::StockPen() {
    static const Pen pen(1, 0x000000);
    return pen;
}

const Font& DrawContext::StockFont() {
    static const Font font("MS Sans Serif", 8);
    return font;
}

} // namespace ui
