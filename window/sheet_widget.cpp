/*
 * Paints a square grid of small pictures and turns the pointer's place into a cell index. An image
 * that is not null is what makes a cell filled, and painting, captions and clicks all go by that.
 * The pointer handlers pass positions through cellAt to setHovered, which keeps the index that
 * paintEvent frames; a left press on a filled cell then reaches onClick. Cells are numbered row by
 * row from 0, so index % COLUMNS is the column and index / COLUMNS the row.
 */
#include "sheet_widget.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <cstring>

#include "new_seeds.hpp"

namespace quorvane {

namespace {

constexpr int SIDE = image_util::SHEET_CELL_SIZE;
constexpr int COLUMNS = image_util::SHEET_COLUMNS;

}  // namespace

SheetWidget::SheetWidget(QWidget* parent) : QWidget(parent) {
    setGeometry(0, 0, SIDE * COLUMNS, SIDE * COLUMNS);
    // Without tracking, moves would arrive only while a button is held, and hovering would show
    // nothing.
    setMouseTracking(true);
    // Promises Qt that paintEvent covers the whole widget, which its first fillRect does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
    caption_ = new QLabel(this);
    caption_->setStyleSheet("QLabel { background-color: rgba(0, 0, 0, 200); color: white; padding: 2px 6px; }");
    // The labels lie over the cells; they let the pointer through so that moves and presses there
    // still reach the sheet.
    caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
    caption_->hide();
    title_ = new QLabel(this);
    title_->setStyleSheet("QLabel { background-color: rgba(0, 0, 0, 170); color: #e8e8e8; padding: 2px 6px; }");
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    title_->setWordWrap(true);
    hide();
}

void SheetWidget::clearCells(const QString& title) {
    for (QImage& image : images_) image = QImage();
    for (QString& caption : captions_) caption.clear();
    setTitle(title);
    setHovered(-1);
    update();
}

void SheetWidget::setTitle(const QString& title) {
    title_->setText(title);
    title_->setMaximumWidth(width());
    title_->adjustSize();
    // Right-aligned below the top row's keys: keyRect(0) spans y 3 to 18, so the title starts at y
    // 21.
    title_->move(width() - title_->width(), keyRect(0).bottom() + 3);
}

void SheetWidget::setCell(int index, const QImage& image, const QString& caption) {
    if (index < 0 || index >= CELLS) return;
    images_[static_cast<std::size_t>(index)] =
        image.size() == QSize(SIDE, SIDE) ? image : image.scaled(SIDE, SIDE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    captions_[static_cast<std::size_t>(index)] = caption;
    // The pointer may already rest on this cell, and mouseMoveEvent acts only on a change of cell,
    // so the caption is brought up to date here.
    if (index == hovered_) setHovered(index);
    update(cellCentre(index).x() - SIDE / 2, cellCentre(index).y() - SIDE / 2, SIDE, SIDE);
}

bool SheetWidget::hasCell(int index) const {
    return index >= 0 && index < CELLS && !images_[static_cast<std::size_t>(index)].isNull();
}

QImage SheetWidget::cellImage(int index) const {
    return hasCell(index) ? images_[static_cast<std::size_t>(index)] : QImage();
}

int SheetWidget::filledCells() const {
    int filled = 0;
    for (int k = 0; k < CELLS; ++k) filled += hasCell(k);
    return filled;
}

QPoint SheetWidget::cellCentre(int index) { return {(index % COLUMNS) * SIDE + SIDE / 2, (index / COLUMNS) * SIDE + SIDE / 2}; }

QRect SheetWidget::keyRect(int index) {
    return {(index % COLUMNS) * SIDE + 3, (index / COLUMNS) * SIDE + 3, 16, 16};
}

int SheetWidget::cellAt(QPoint point) {
    // Checked before dividing: integer division rounds towards zero, so x = -5 would otherwise
    // count as column 0.
    if (point.x() < 0 || point.y() < 0 || point.x() >= SIDE * COLUMNS || point.y() >= SIDE * COLUMNS) return -1;
    // With 4 columns, a point in the second row and third column gives 1 * 4 + 2 = 6, the cell
    // with key 7.
    return point.y() / SIDE * COLUMNS + point.x() / SIDE;
}

void SheetWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(24, 24, 24));
    QFont keyFont = font();
    keyFont.setBold(true);
    painter.setFont(keyFont);
    for (int k = 0; k < CELLS; ++k) {
        const QRect cell((k % COLUMNS) * SIDE, (k / COLUMNS) * SIDE, SIDE, SIDE);
        const QImage& image = images_[static_cast<std::size_t>(k)];
        if (image.isNull()) continue;
        painter.drawImage(cell.topLeft(), image);
        const QRect key = keyRect(k);
        painter.fillRect(key, QColor(0, 0, 0, 170));
        painter.setPen(Qt::white);
        painter.drawText(key, Qt::AlignCenter, QString(QChar(SHEET_KEYS[k])));
    }
    painter.setPen(QColor(40, 40, 40));
    for (int line = 1; line < COLUMNS; ++line) {
        painter.drawLine(line * SIDE, 0, line * SIDE, height());
        painter.drawLine(0, line * SIDE, width(), line * SIDE);
    }
    // Drawn last, over pictures and grid lines. The 2 pixel pen straddles its rectangle, so the
    // inset of 1 keeps the frame inside the cell.
    if (hovered_ >= 0 && hasCell(hovered_)) {
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect((hovered_ % COLUMNS) * SIDE + 1, (hovered_ / COLUMNS) * SIDE + 1, SIDE - 2, SIDE - 2);
    }
}

void SheetWidget::setHovered(int index) {
    // Kept even for an empty cell, so that setCell can show the caption once that cell is filled.
    hovered_ = index;
    if (index < 0 || !hasCell(index)) {
        caption_->hide();
    } else {
        caption_->setText(captions_[static_cast<std::size_t>(index)]);
        caption_->adjustSize();
        caption_->setMaximumWidth(SIDE);
        caption_->move((index % COLUMNS) * SIDE, (index / COLUMNS + 1) * SIDE - caption_->height());
        caption_->show();
        caption_->raise();
    }
    update();
}

void SheetWidget::mouseMoveEvent(QMouseEvent* event) {
    const int index = cellAt(event->position().toPoint());
    if (index != hovered_) setHovered(index);
}

void SheetWidget::mousePressEvent(QMouseEvent* event) {
    const int index = cellAt(event->position().toPoint());
    // A press can come without a move before it, as when the sheet appears under a resting
    // pointer.
    if (index != hovered_) setHovered(index);
    if (event->button() == Qt::LeftButton && hasCell(index) && onClick) onClick(index);
}

void SheetWidget::leaveEvent(QEvent*) { setHovered(-1); }

}  // namespace quorvane
