#pragma once
// The entry dialog: adds a new entry or changes the selected one. The dialog
// only collects the entry; the main window writes it to the book.

#include "store/BookFormat.h"

#include <QDate>
#include <QDialog>
#include <QFrame>
#include <QValidator>

#include <array>
#include <cstdint>
#include <memory>

class QCheckBox;
class QDateEdit;
class QLineEdit;

namespace Ui {
class EntryDialog;
}

namespace kestovar {

// The text of one field of the book: at most `width` characters (none at all
// for a width of 0), each of which code page 1251 can store. A change that
// would break either rule is refused whole, so a paste with one character
// the book cannot hold leaves the box as it was.
class FieldValidator : public QValidator {
    Q_OBJECT
public:
    explicit FieldValidator(int width, QObject* parent = nullptr);

    int width() const { return width_; }
    void setWidth(int width);

    State validate(QString& input, int& pos) const override;

private:
    int width_;
};

// Limits the box to the width of its field.
void SetFieldWidth(QLineEdit* edit, int width);

// A date with a check box that tells whether the date is known, the date in
// the interface's short date format with a drop-down calendar. Clearing the
// check box keeps the date; changing the date by hand checks the box.
class DateCheckEdit : public QFrame {
    Q_OBJECT
public:
    explicit DateCheckEdit(QWidget* parent = nullptr);

    QDate date() const;
    void setDate(const QDate& date);
    bool isChecked() const;
    void setChecked(bool checked);

    QCheckBox* checkBox() const { return check_; }
    QDateEdit* dateEdit() const { return edit_; }

    // The display format for a short date format: a year of two digits is
    // shown with four, so that a birthday keeps its century.
    static QString DisplayFormat(const QString& shortDateFormat);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showChecked();

    QCheckBox* check_ = nullptr;
    QDateEdit* edit_ = nullptr;
    bool setting_ = false;  // the program sets the date itself
    QDate given_;           // the date last set by the program
    bool changed_ = false;  // the user has changed it since
};

QDate ToQDate(const Date& date);
Date FromQDate(const QDate& date);

}  // namespace kestovar

class EntryDialog : public QDialog {
    Q_OBJECT
public:
    explicit EntryDialog(QWidget* parent = nullptr);
    ~EntryDialog() override;

    // 0: add a new entry (Add button), 1: edit the selected one (Edit button).
    std::uint8_t editMode() const { return EditMode; }
    void setEditMode(std::uint8_t mode) { EditMode = mode; }

    // Prepares a showing: limits each box to its field's width, puts the
    // focus into edtFIO and fills the boxes, in add mode empty with today's
    // date unchecked, in edit mode from rec.
    void FormActivate(const kestovar::BookHeader& header, const QDate& today,
                      const kestovar::Entry& rec);
    // The entry as the boxes hold it; the date also when its box is clear.
    void ReadBoxes(kestovar::Entry& rec) const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The ten edit boxes in the order of the record's texts.
    std::array<QLineEdit*, 10> boxes() const;

    // The controls of the layout, named as in it.
    std::unique_ptr<Ui::EntryDialog> ui_;
    std::uint8_t EditMode = 0;
};
