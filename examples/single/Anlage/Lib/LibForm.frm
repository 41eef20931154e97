VERSION 5.00
Object = "{831FDD16-0C5C-11D2-A9FC-0000F8754DA1}#2.0#0"; "MSCOMCTL.OCX"
Begin VB.Form LibForm 
   Caption         =   "Kessel Süd – Übersicht, Müller & Söhne"
   ClientHeight    =   3195
   ClientWidth     =   4680
   Begin Lib.UCGauge Gauge1 
      Height          =   615
      Begin Lib.UCNeedle Needle1 
         Begin Lib.UCTick Tick1 
         End
      End
   End
   Begin VB.Frame Frame1 
      Begin Lib.UCGauge Gauge2 
      End
   End
   Begin LibX.Other Other1 
   End
   Begin  Lib.Spaced Spaced1 
   End
End
Attribute VB_Name = "LibForm"
Attribute VB_GlobalNameSpace = False
Attribute VB_Creatable = False
Private Sub Load()
   ' Kessel Süd – Übersicht, Müller & Söhne
   Begin Lib.UCGauge stays in the code
   ProjectName = "Lib"
End Sub
