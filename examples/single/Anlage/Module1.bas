Attribute VB_Name = "Module1"
Option Explicit
   Begin Anlage.Module stays
