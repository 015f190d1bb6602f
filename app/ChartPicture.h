// The chart as a picture: the file name proposed for it, and the PNG file
// that `metastock-gui --chart` writes.
#pragma once

#include <QSize>
#include <QString>

#include "ChartData.h"

// The file name that "Save as PNG..." proposes for a symbol.
QString ProposedPictureName(const QString& Symbol);

// The picture that `metastock-gui --chart` writes: the chart of Data at Size
// pixels, drawn without a window on screen.
void SaveChartImage(TChartData Data, QSize Size, const QString& FileName);
