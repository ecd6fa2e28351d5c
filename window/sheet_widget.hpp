// The sheet over the picture area: a 4 x 4 grid of small pictures, each
// with its key in the corner; hovering over a cell shows its caption (the
// seed, the kept view's text or the bred child's genome), a click chooses it. It only paints and
// passes on the pointer; what a cell means is the caller's.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QLabel;

namespace quorvane {

// The keys that choose the cells, in reading order.
inline constexpr const char* SHEET_KEYS = "1234567890ABCDEF";

class SheetWidget : public QWidget {
public:
    explicit SheetWidget(QWidget* parent);

    // Removes every cell and sets the title shown above them.
    void clearCells(const QString& title);
    // Sets the title, leaving the cells as they are.
    void setTitle(const QString& title);
    // Shows `image` (scaled to the cell when it is another size) in cell
    // `index` (0 to 15) with `caption` for hovering.
    void setCell(int index, const QImage& image, const QString& caption);
    bool hasCell(int index) const;
    // The picture in cell `index` at the cell size (null when empty).
    QImage cellImage(int index) const;
    int filledCells() const;

    // The cell under the pointer, or -1.
    int hovered() const { return hovered_; }
    // The caption shown for the hovered cell (hidden when none).
    QLabel* captionLabel() const { return caption_; }
    QLabel* titleLabel() const { return title_; }
    // The centre of cell `index`, in this widget's coordinates.
    static QPoint cellCentre(int index);
    // The cell at `point`, or -1 outside the grid.
    static int cellAt(QPoint point);
    // Where cell `index`'s key is drawn, in its top left corner; the title
    // stands below the keys, never over one.
    static QRect keyRect(int index);

    // Called with a cell's index when it is clicked with the left button.
    std::function<void(int)> onClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(int index);

    static constexpr int CELLS = 16;
    std::array<QImage, CELLS> images_;
    std::array<QString, CELLS> captions_;
    int hovered_ = -1;
    QLabel* caption_;
    QLabel* title_;
};

}  // namespace quorvane
