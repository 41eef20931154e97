Attribute VB_Name = "LibModule"
