// An edit field with a caption label attached: the label is a sibling QLabel whose buddy is the
// edit, placed above the edit or to its left, and shown or hidden together with it.
#pragma once

#include <QLineEdit>

class QLabel;

class LabelledEdit : public QLineEdit {
    Q_OBJECT
public:
    enum class LabelPosition { Above, Left };

    LabelledEdit(QWidget* parent, LabelPosition position);

    QLabel* EditLabel() const { return label_; }
    void setLabelText(const QString& text);      // the caption; the label follows the edit's position
    void setVisible(bool visible) override;      // the label goes with the edit

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    void placeLabel();

    QLabel* label_;
    LabelPosition position_;
};
