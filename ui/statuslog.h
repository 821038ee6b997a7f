// The message log: lines inserted at the top, newest first, kept without limit. The lines live in
// a container that appends at its end and the view shows it reversed, so a report costs the same
// however long the log has grown. Lines can be selected, copied (Ctrl+C) and edited.
#pragma once

#include <QListView>

class StatusLogModel;

class StatusLog : public QListView {
    Q_OBJECT
public:
    explicit StatusLog(QWidget* parent = nullptr);

    void insertLineAtTop(const QString& line);   // the new line becomes line 0
    int lineCount() const;
    QString line(int row) const;                 // row 0 is the top line, the newest

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    StatusLogModel* model_;
};
