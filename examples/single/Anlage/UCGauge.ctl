VERSION 5.00
Object = "{831FDD16-0C5C-11D2-A9FC-0000F8754DA1}#2.0#0"; "MSCOMCTL.OCX"
Begin VB.UserControl UCGauge 
   Caption         =   "Kessel Süd – Übersicht, Müller & Söhne"
   ClientHeight    =   3195
   ClientWidth     =   4680
   Begin Anlage.UCGauge Gauge1 
      Height          =   615
      Begin Anlage.UCNeedle Needle1 
         Begin Anlage.UCTick Tick1 
         End
      End
   End
   Begin VB.Frame Frame1 
      Begin Anlage.UCGauge Gauge2 
      End
   End
   Begin AnlageX.Other Other1 
   End
   Begin  Anlage.Spaced Spaced1 
   End
End
Attribute VB_Name = "UCGauge"
Attribute VB_GlobalNameSpace = False
Attribute VB_Creatable = False
Private Sub Load()
   ' Kessel Süd – Übersicht, Müller & Söhne
   Begin Anlage.UCGauge stays in the code
   ProjectName = "Anlage"
End Sub
