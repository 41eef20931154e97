VERSION 5.00
Object = "{831FDD16-0C5C-11D2-A9FC-0000F8754DA1}#2.0#0"; "MSCOMCTL.OCX"
Begin VB.Form ToolsForm 
   Caption         =   "Kessel Süd – Übersicht, Müller & Söhne"
   ClientHeight    =   3195
   ClientWidth     =   4680
   Begin Tools.UCGauge Gauge1 
      Height          =   615
      Begin Tools.UCNeedle Needle1 
         Begin Tools.UCTick Tick1 
         End
      End
   End
   Begin VB.Frame Frame1 
      Begin Tools.UCGauge Gauge2 
      End
   End
   Begin ToolsX.Other Other1 
   End
   Begin  Tools.Spaced Spaced1 
   End
End
Attribute VB_Name = "ToolsForm"
Attribute VB_GlobalNameSpace = False
Attribute VB_Creatable = False
Private Sub Load()
   ' Kessel Süd – Übersicht, Müller & Söhne
   Begin Tools.UCGauge stays in the code
   ProjectName = "Tools"
End Sub
