Attribute VB_Name = "ToolsModule"
