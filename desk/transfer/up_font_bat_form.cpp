/*
 * Lays out the batch upload dialog and turns its two inputs into one upload operation. A click on
 * the button reads the folder and the file lines once, and those same copies go through the check,
 * the question and the upload. A refusal or a declined question returns with nothing started.
 * Otherwise the operation is handed to the send form before that form is shown.
 */
#include "desk/transfer/up_font_bat_form.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/common/desk_context.h"
#include "desk/common/dialog_place.h"
#include "core/common/message_service.h"
#include "ops/operations.h"
#include "core/site/ccust.h"
#include "core/transfer/firmware_fonts.h"
#include "desk/transfer/send_thread_form.h"

namespace glow {

TUpFontBatForm::TUpFontBatForm(DeskContext& context, const DeskServices& services,
                               TSendThreadForm& sendForm, QWidget* parent)
    : QDialog(parent), context_(context), services_(services), sendForm_(sendForm) {
    setObjectName("UpFontBatForm");
    setWindowTitle(QStringLiteral("批量上传字库"));
    // Matters when showBatch() takes the show() path: exec() is modal by itself, while show()
    // blocks the other windows only with this set.
    setModal(true);
    setFixedSize(455, 358);

    auto* column = new QVBoxLayout(this);
    auto* group = new QGroupBox(this);
    auto* row = new QHBoxLayout(group);
    row->addWidget(new QLabel(QStringLiteral("字库目录"), group));
    edit1_ = new QLineEdit(group);
    edit1_->setObjectName("Edit1");
    // The font folder beside the other files of glowdesk.
    edit1_->setText(context.site.dataDir() + QStringLiteral("/字库"));
    row->addWidget(edit1_, 1);
    column->addWidget(group);
    memo1_ = new QPlainTextEdit(this);
    memo1_->setObjectName("Memo1");
    memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo1_->setPlainText(QStringLiteral("宋体英文64\n宋体汉字64"));
    column->addWidget(memo1_, 1);
    auto* button1 = new QPushButton(QStringLiteral("开始上传"), this);
    button1->setObjectName("Button1");
    // Push buttons in a QDialog are auto-default, so Enter in Edit1 would otherwise press this one
    // and begin the batch.
    button1->setAutoDefault(false);
    column->addWidget(button1, 0, Qt::AlignRight);
    connect(button1, &QPushButton::clicked, this, &TUpFontBatForm::Button1Click);
}

void TUpFontBatForm::showBatch() {
    if (showsModally_)
        exec();
    else
        show();
}

QStringList TUpFontBatForm::fileLines() const {
    QStringList lines;
    // Only lines of length zero are dropped; a line of spaces stays and reaches checkBatch() as a
    // file name.
    for (const QString& line : memo1_->toPlainText().split(QLatin1Char('\n')))
        if (!line.isEmpty()) lines << line;
    return lines;
}

QString TUpFontBatForm::folder() const {
    return edit1_->text();
}

void TUpFontBatForm::Button1Click() {
    const QString dir = folder();
    const QStringList lines = fileLines();
    const QString refusal = checkBatch(dir, lines, context_.site.maxPacket);
    if (!refusal.isEmpty()) {
        services_.messages.inform(this, refusal);
        return;
    }
    if (!services_.messages.confirm(this, font_text::batchQuestion(dir, lines))) return;
    // Read out here so that the lambda captures plain values: the operation keeps its device,
    // folder and lines even if the selection or the widgets change later.
    const int device = context_.state.device;
    sendForm_.runOperation(
        [device, dir, lines](ops::Operations& operations, const ops::Caller& caller,
                             const ops::Work& work) -> ops::Outcome {
            return operations.uploadFontBatch(caller, ops::SignId::at(device), dir, lines, work);
        },
        true);
    TSendThreadForm::Setup setup;
    setup.caption = font_text::batchCaption();
    sendForm_.showTransfer(setup);
}

void TUpFontBatForm::showEvent(QShowEvent* event) {
    centreOnParentWindow(this);
    QDialog::showEvent(event);
}

}  // namespace glow
